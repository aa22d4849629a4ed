// Page runtime: applies the patches C++ sends, delegates DOM events back to
// C++, and runs page scripts on C++'s behalf. No dependencies.
//
// Nodes are patched in place through an id map and never replaced, so the
// focus, caret and selection of an input survive a re-render of it, as do
// inline styles and classes that page scripts set on nodes the markup does
// not touch.
(function () {
  'use strict';

  var EVENT_TYPES = ['click', 'dblclick', 'input', 'change', 'keydown', 'keyup',
    'mousedown', 'mouseup', 'mousemove', 'focusin', 'focusout', 'scroll'];
  var PROPERTIES = { value: true, checked: true, selected: true, disabled: true };
  // An <svg> gets the SVG namespace so that page scripts can draw into it;
  // the markup itself never holds SVG children.
  var SVG_NS = 'http://www.w3.org/2000/svg';

  var nodes = new Map();       // id -> Node
  var ids = new WeakMap();     // Node -> id
  var sequence = 0;

  function remember(id, node) {
    nodes.set(id, node);
    ids.set(node, id);
  }
  remember(0, document.getElementById('vek-root'));

  function post(kind, payload) {
    sequence += 1;
    var envelope = JSON.stringify({ id: sequence, kind: kind, payload: payload });
    window.webkit.messageHandlers.vek.postMessage(envelope);
  }

  function forget(node) {
    var id = ids.get(node);
    if (id !== undefined && id !== 0) nodes.delete(id);
    for (var child = node.firstChild; child; child = child.nextSibling) forget(child);
  }

  function node(id) {
    var found = nodes.get(id);
    if (!found) throw new Error('unknown node ' + id);
    return found;
  }

  function setProperty(el, name, value) {
    if (!PROPERTIES[name]) throw new Error('not a patchable property: ' + name);
    // Writing an equal value would still move the caret of a text input.
    if (el[name] !== value) el[name] = value;
  }

  function applyOne(op) {
    switch (op[0]) {
      case 'el':
        remember(op[1], op[2] === 'svg' ? document.createElementNS(SVG_NS, 'svg') : document.createElement(op[2]));
        break;
      case 'tx': remember(op[1], document.createTextNode(op[2])); break;
      case 'ins': {
        var parent = node(op[1]);
        var child = node(op[2]);
        var before = op[3] === null || op[3] === undefined ? null : node(op[3]);
        // Re-inserting a node where it already is would blur it if focused.
        if (child.parentNode !== parent || child.nextSibling !== before) {
          parent.insertBefore(child, before);
        }
        break;
      }
      case 'rm': {
        var gone = node(op[1]);
        if (gone.parentNode) gone.parentNode.removeChild(gone);
        forget(gone);
        break;
      }
      case 'attr': node(op[1]).setAttribute(op[2], op[3]); break;
      case 'unattr': node(op[1]).removeAttribute(op[2]); break;
      case 'prop': setProperty(node(op[1]), op[2], op[3]); break;
      case 'text': {
        var text = node(op[1]);
        if (text.data !== op[2]) text.data = op[2];
        break;
      }
      case 'html': node(op[1]).innerHTML = op[2]; break;
      default: throw new Error('unknown patch op ' + op[0]);
    }
  }

  // Applies the ops in order. A bad op is reported and skipped so that one
  // fault does not leave the rest of the page stale.
  function apply(ops) {
    for (var i = 0; i < ops.length; i++) {
      try {
        applyOne(ops[i]);
      } catch (e) {
        console.error('vek: patch op ' + JSON.stringify(ops[i]) + ' failed: ' + e.message);
      }
    }
  }

  function listed(el, attribute, type) {
    var value = el.getAttribute(attribute);
    return value !== null && (' ' + value + ' ').indexOf(' ' + type + ' ') >= 0;
  }

  function payloadFor(event, el, id) {
    var target = event.target && event.target.nodeType === 1 ? event.target : el;
    var source = typeof target.value === 'string' ? target : el;
    var mouse = typeof event.clientX === 'number';
    return {
      node: id,
      type: event.type,
      value: typeof source.value === 'string' ? source.value : null,
      checked: typeof source.checked === 'boolean' ? source.checked : null,
      key: typeof event.key === 'string' ? event.key : null,
      ctrlKey: !!event.ctrlKey,
      shiftKey: !!event.shiftKey,
      altKey: !!event.altKey,
      metaKey: !!event.metaKey,
      clientX: mouse ? event.clientX : null,
      clientY: mouse ? event.clientY : null,
      button: typeof event.button === 'number' ? event.button : null,
      scrollTop: typeof el.scrollTop === 'number' ? el.scrollTop : null
    };
  }

  // Walks from the target up to the mount root like bubbling would, posting
  // one event per node that declares the type, until a node stops it.
  function dispatch(event) {
    var type = event.type;
    for (var el = event.target; el && el.nodeType === 1; el = el.parentNode) {
      var id = ids.get(el);
      if (id === undefined) continue;
      if (listed(el, 'data-vek-prevent', type)) event.preventDefault();
      if (listed(el, 'data-vek-on', type)) post('event', payloadFor(event, el, id));
      if (listed(el, 'data-vek-stop', type)) {
        event.stopPropagation();
        return;
      }
      if (id === 0) return;
    }
  }

  // Trusted key presses seen, for the window: it holds a click back until
  // the page has had every key typed before it (WebKit delivers pointer
  // events apart from keys, and would let the click overtake them).
  var keysSeen = 0;
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    keysSeen += 1;
    post('keys', { seen: keysSeen });
  }, true);

  EVENT_TYPES.forEach(function (type) {
    // Scroll does not bubble, so it is caught on the way down instead.
    document.addEventListener(type, dispatch, { capture: type === 'scroll', passive: false });
  });

  function errorText(e) {
    return e && e.message ? String(e.message) : String(e);
  }

  function jsonValue(value) {
    return value === undefined ? null : value;
  }

  // Runs a script C++ sent. `source` is a function body called as
  // (reply, data). In "reply" mode the first reply() answers the request and
  // later ones are ignored; in "stream" mode every reply() is delivered until
  // reply.end(). A thrown error or rejected promise ends the request with an
  // "error" field so the awaiting side never waits for nothing.
  function run(request, mode, source, data) {
    var finished = mode === 'fire';
    function reply(value) {
      if (finished) return;
      if (mode === 'reply') {
        finished = true;
        post('reply', { request: request, value: jsonValue(value) });
      } else {
        post('stream', { request: request, value: jsonValue(value) });
      }
    }
    reply.end = function () {
      if (finished || mode !== 'stream') return;
      finished = true;
      post('stream-end', { request: request });
    };
    function fail(e) {
      console.error('vek: script ' + request + ' failed: ' + errorText(e));
      if (finished) return;
      finished = true;
      if (mode === 'reply') post('reply', { request: request, value: null, error: errorText(e) });
      else post('stream-end', { request: request, error: errorText(e) });
    }
    try {
      var result = new Function('reply', 'data', source)(reply, data);
      if (result && typeof result.then === 'function') result.then(undefined, fail);
    } catch (e) {
      fail(e);
    }
  }

  function setStyle(css) {
    var slot = document.getElementById('vek-style');
    if (slot.textContent !== css) slot.textContent = css;
  }

  window.__vek = Object.freeze({ apply: apply, run: run, style: setStyle });
  post('ready', {});
})();
