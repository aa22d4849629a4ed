#include "components/graph_script.h"

#include "platform/json/json.h"
#include "platform/web/assets.h"

namespace components {
namespace {

// Markers "@@name@@" are filled by build_d3_script; they are looked for in
// this template only, never in the inserted arrays.
constexpr std::string_view kTemplate = R"JS(
(function () {
  const svgEl = document.getElementById('graph-svg');
  if (!svgEl) return;
  if (svgEl.__vekSimulation) svgEl.__vekSimulation.stop();
  while (svgEl.firstChild) svgEl.removeChild(svgEl.firstChild);

  const nodes = @@nodes@@;
  const links = @@edges@@;
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  function draw() {
    // The colours of the theme the page shows now; the panel draws again when
    // the theme changes.
    const css = getComputedStyle(document.body);
    const colour = (name) => css.getPropertyValue(name).trim();
    const C = {
      text: colour('--graph-text'), muted: colour('--graph-muted'), accent: colour('--graph-accent'),
      green: colour('--green'), yellow: colour('--graph-yellow'), purple: colour('--graph-purple'),
      http_fill: colour('--graph-http-fill'), queue_fill: colour('--graph-queue-fill'),
      blob_fill: colour('--graph-blob-fill'), recurrence_fill: colour('--graph-recurrence-fill'),
      generic_fill: colour('--graph-generic-fill'), broken_fill: colour('--graph-broken-fill'),
      broken: colour('--graph-broken'), queue_edge: colour('--graph-queue-edge'),
      eventgrid_edge: colour('--graph-eventgrid-edge'), invoke_edge: colour('--graph-invoke-edge'),
      function_edge: colour('--graph-function-edge'), other_edge: colour('--graph-other-edge')
    };
    const rect = svgEl.getBoundingClientRect();
    const width = rect.width || 800;
    const height = rect.height || 600;
    const svg = d3.select(svgEl);
    const g = svg.append('g');

    // Double clicks reset the highlight, so they do not zoom. Until the user
    // pans, zooms or drags, the view follows the layout so that all of it
    // shows, clear of the legend.
    // Labels are 11 px at scale 1 and never drawn below 8 px: a drawing
    // larger than the view at that scale is panned, not shrunk.
    const minScale = 8 / 11;
    let userMoved = false;
    const zoom = d3.zoom().scaleExtent([minScale, 4]).on('zoom', (event) => {
      if (event.sourceEvent) userMoved = true;
      g.attr('transform', event.transform);
    });
    svg.call(zoom).on('dblclick.zoom', null);

    // The part of the SVG that shows (the panel clips it) and is not under
    // the legend: the larger of the band above the legend and the band to
    // its right. Coordinates relative to the SVG.
    const freeArea = () => {
      const s = svgEl.getBoundingClientRect();
      const panel = svgEl.parentElement ? svgEl.parentElement.getBoundingClientRect() : s;
      const w = Math.min(s.right, panel.right) - s.left;
      const h = Math.min(s.bottom, panel.bottom) - s.top;
      const legendEl = document.getElementById('graph-legend');
      if (!legendEl || legendEl.getClientRects().length === 0) return {x: 0, y: 0, w, h};
      const l = legendEl.getBoundingClientRect();
      const above = {x: 0, y: 0, w, h: Math.max(0, l.top - s.top)};
      const right = {x: Math.max(0, l.right - s.left), y: 0, w: Math.max(0, w - (l.right - s.left)), h};
      return above.w * above.h >= right.w * right.h ? above : right;
    };
    const fit = () => {
      if (userMoved) return;
      const box = g.node().getBBox();
      if (box.width === 0 && box.height === 0) return;
      const a = freeArea();
      const pad = 16;
      if (a.w <= 2 * pad || a.h <= 2 * pad) return;
      const k = Math.max(minScale, Math.min(1, (a.w - 2 * pad) / box.width, (a.h - 2 * pad) / box.height));
      const tx = a.x + a.w / 2 - k * (box.x + box.width / 2);
      const ty = a.y + a.h / 2 - k * (box.y + box.height / 2);
      svg.call(zoom.transform, d3.zoomIdentity.translate(tx, ty).scale(k));
    };
    // A resized panel moves the legend and changes the room: fit again.
    if (svgEl.__vekResize) svgEl.__vekResize.disconnect();
    svgEl.__vekResize = new ResizeObserver(() => {
      if (!svgEl.isConnected) {
        svgEl.__vekResize.disconnect();
        return;
      }
      fit();
    });
    svgEl.__vekResize.observe(svgEl);

    const kinds = ['queue', 'eventgrid', 'invoke', 'function', 'other'];
    const edgeColours = {
      queue: C.queue_edge, eventgrid: C.eventgrid_edge, invoke: C.invoke_edge, function: C.function_edge,
      other: C.other_edge
    };
    const edgeColour = (kind) => own(edgeColours, kind) ? edgeColours[kind] : C.other_edge;
    svg.append('defs').selectAll('marker').data(kinds).join('marker')
      .attr('id', (k) => 'arrow-' + k)
      .attr('viewBox', '0 -5 10 10')
      .attr('refX', 22)
      .attr('refY', 0)
      .attr('markerWidth', 6)
      .attr('markerHeight', 6)
      .attr('orient', 'auto')
      .append('path')
      .attr('d', 'M0,-5L10,0L0,5')
      .attr('fill', (k) => edgeColours[k]);

    // The layout takes the free band's shape: the pull to its middle is
    // weaker along its long side, so unlinked nodes spread along it instead
    // of into a disc the band fits only shrunk.
    const band = freeArea();
    const bandW = band.w > 0 ? band.w : width;
    const bandH = band.h > 0 ? band.h : height;
    const stretch = Math.sqrt(Math.max(0.25, Math.min(4, bandW / bandH)));
    const simulation = d3.forceSimulation(nodes)
      .force('link', d3.forceLink(links).id((d) => d.id).distance(140))
      .force('charge', d3.forceManyBody().strength(-400))
      .force('x', d3.forceX(band.x + bandW / 2).strength(0.1 / stretch))
      .force('y', d3.forceY(band.y + bandH / 2).strength(0.1 * stretch))
      .force('collision', d3.forceCollide().radius(30))
      .alphaDecay(@@alpha_decay@@)
      .stop();
    svgEl.__vekSimulation = simulation;

    const link = g.append('g').selectAll('line').data(links).join('line')
      .attr('fill', 'none')
      .attr('stroke-opacity', 0.5)
      .attr('stroke', (d) => edgeColour(d.kind))
      .attr('stroke-width', (d) => d.kind === 'invoke' ? 1 : 2)
      .attr('stroke-dasharray', (d) => d.kind === 'invoke' ? '6 3' : d.kind === 'function' ? '4 4' : null)
      .attr('marker-end', (d) => 'url(#arrow-' + d.kind + ')');

    const edgeLabel = g.append('g').selectAll('text').data(links.filter((d) => d.kind !== 'invoke')).join('text')
      .attr('font-size', '9px')
      .attr('fill', C.muted)
      .attr('pointer-events', 'none')
      .text((d) => String(d.label).replace('queue:', ''));

    const nodeColours = {
      http: [C.http_fill, C.green], queue: [C.queue_fill, C.accent], blob: [C.blob_fill, C.yellow],
      recurrence: [C.recurrence_fill, C.purple], generic: [C.generic_fill, C.muted],
      broken: [C.broken_fill, C.broken]
    };
    const nodeColour = (group) => own(nodeColours, group) ? nodeColours[group] : nodeColours.generic;

    const drag = d3.drag()
      .on('start', (event, d) => {
        if (!event.active) simulation.alphaTarget(0.3).restart();
        d.fx = d.x;
        d.fy = d.y;
      })
      .on('drag', (event, d) => {
        userMoved = true;
        d.fx = event.x;
        d.fy = event.y;
      })
      .on('end', (event, d) => {
        if (!event.active) simulation.alphaTarget(0);
        d.fx = null;
        d.fy = null;
      });

    const node = g.append('g').selectAll('g').data(nodes).join('g').call(drag);
    node.append('circle')
      .attr('r', (d) => d.group === 'generic' ? 6 : 10)
      .attr('fill', (d) => nodeColour(d.group)[0])
      .attr('stroke', (d) => nodeColour(d.group)[1])
      .attr('stroke-width', 2)
      .attr('cursor', 'pointer');
    node.append('text')
      .attr('dx', 14)
      .attr('dy', 4)
      .attr('fill', C.text)
      .attr('font-size', '11px')
      .attr('pointer-events', 'none')
      .text((d) => d.id);

    // Names and captions are outside text: they go in as text nodes only.
    const tooltip = document.getElementById('graph-tooltip');
    node
      .on('mouseenter', (event, d) => {
        if (!tooltip) return;
        tooltip.textContent = '';
        const name = document.createElement('b');
        name.textContent = d.id;
        tooltip.appendChild(name);
        tooltip.appendChild(document.createElement('br'));
        tooltip.appendChild(document.createTextNode(d.trigger ? d.trigger : 'no trigger'));
        tooltip.style.display = 'block';
      })
      .on('mousemove', (event) => {
        if (!tooltip) return;
        tooltip.style.left = (event.clientX + 12) + 'px';
        tooltip.style.top = (event.clientY - 20) + 'px';
      })
      .on('mouseleave', () => {
        if (tooltip) tooltip.style.display = 'none';
      });

    node.on('click', (event, d) => {
      const near = new Set([d.id]);
      links.forEach((l) => {
        if (l.source.id === d.id) near.add(l.target.id);
        if (l.target.id === d.id) near.add(l.source.id);
      });
      const lit = (l) => near.has(l.source.id) && near.has(l.target.id);
      node.select('circle').attr('fill-opacity', (n) => near.has(n.id) ? 1 : 0.15);
      node.select('text').attr('fill-opacity', (n) => near.has(n.id) ? 1 : 0.2);
      link.attr('stroke-opacity', (l) => lit(l) ? 0.9 : 0.1);
      edgeLabel.attr('fill-opacity', (l) => lit(l) ? 1 : 0.1);
    });
    svg.on('dblclick', () => {
      node.select('circle').attr('fill-opacity', 1);
      node.select('text').attr('fill-opacity', 1);
      link.attr('stroke-opacity', 0.5);
      edgeLabel.attr('fill-opacity', 1);
    });

    const place = () => {
      link
        .attr('x1', (d) => d.source.x)
        .attr('y1', (d) => d.source.y)
        .attr('x2', (d) => d.target.x)
        .attr('y2', (d) => d.target.y);
      edgeLabel
        .attr('x', (d) => (d.source.x + d.target.x) / 2)
        .attr('y', (d) => (d.source.y + d.target.y) / 2);
      node.attr('transform', (d) => 'translate(' + d.x + ',' + d.y + ')');
    };

    // The layout runs to rest before anything is placed, within a time bound
    // (it then stops where it is): the page places and measures the drawing
    // once, not on every step. Drags move it again, step by step.
    const started = performance.now();
    while (simulation.alpha() >= simulation.alphaMin() && performance.now() - started < @@layout_ms@@) {
      simulation.tick();
    }
    if (simulation.alpha() >= simulation.alphaMin()) simulation.alpha(0);
    place();
    fit();
    simulation.on('tick', place);

    const more = @@more@@;
    if (more) {
      svg.append('text').attr('id', 'graph-more').attr('x', 16).attr('y', 20).attr('font-size', '11px')
        .attr('fill', C.muted).attr('pointer-events', 'none').text(more);
    }
  }

  withD3(draw);
@@with_d3@@
})();
)JS";

// Calls THEN once the application's D3 is in the page, loading it at most
// once at a time: a load under way (the panel starts one while its data is
// built) is waited for, and a failed one is tried again by the next call.
constexpr std::string_view kWithD3 = R"JS(
  function withD3(then) {
    if (typeof window.d3 !== 'undefined') return then();
    let script = document.getElementById('vek-d3');
    if (!script) {
      script = document.createElement('script');
      script.id = 'vek-d3';
      script.addEventListener('error', () => script.remove());
      script.src = '@@d3_url@@';
      document.head.appendChild(script);
    }
    script.addEventListener('load', () => then());
  }
)JS";

// How long the layout may run before the drawing is placed where it stands.
constexpr std::string_view kLayoutMs = "500";
// The layout comes to rest in about 100 steps (1 - 0.001^(1/100)) instead of
// d3's 300: a few hundred nodes settle as well, at a third of the cost.
constexpr std::string_view kAlphaDecay = "0.0667";

// TEMPLATE with every "@@name@@" replaced by FILL(name).
template <class Fill>
std::string filled(std::string_view tmpl, Fill&& fill, size_t extra = 0) {
  std::string out;
  out.reserve(tmpl.size() + extra);
  size_t pos = 0;
  while (pos < tmpl.size()) {
    const size_t open = tmpl.find("@@", pos);
    if (open == std::string_view::npos) break;
    const size_t close = tmpl.find("@@", open + 2);
    out.append(tmpl.substr(pos, open - pos));
    out.append(fill(tmpl.substr(open + 2, close - open - 2)));
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

const std::string& with_d3() {
  static const std::string text =
      filled(kWithD3, [](std::string_view) { return web::kD3Url; });
  return text;
}

}  // namespace

std::string build_d3_script(std::string_view nodes, std::string_view edges, const std::string& more) {
  const std::string more_literal = jsonio::compact(Json(more));
  auto fill = [&](std::string_view name) -> std::string_view {
    if (name == "nodes") return nodes;
    if (name == "edges") return edges;
    if (name == "more") return more_literal;
    if (name == "layout_ms") return kLayoutMs;
    if (name == "alpha_decay") return kAlphaDecay;
    if (name == "with_d3") return with_d3();
    return {};
  };
  return filled(kTemplate, fill, nodes.size() + edges.size() + with_d3().size());
}

std::string d3_preload_script() { return "(function () {" + with_d3() + "  withD3(() => {});\n})();\n"; }

}  // namespace components
