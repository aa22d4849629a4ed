// Renders test cases with liquidjs: reads a JSON array of {template, input}
// on stdin, writes a JSON array of {output} or {error} to stdout.
'use strict';
const { Liquid } = require('liquidjs');

const engine = new Liquid();
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const results = cases.map((c) => {
  try {
    return { output: engine.parseAndRenderSync(c.template, c.input) };
  } catch (e) {
    return { error: String(e.message) };
  }
});
process.stdout.write(JSON.stringify(results));
