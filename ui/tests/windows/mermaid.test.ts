// Diagrams: the SVG sanitiser keeps what a drawn diagram needs (geometry, its own dark-theme style,
// text labels) and drops everything that could run; the renderer is strict and loaded on first use.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sanitizeDiagramSvg } from '../../src/windows/mermaid_sanitize';

const DRAWN = `<svg id="mermaid-abc" width="100%" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" style="max-width: 200px;" role="graphics-document document" aria-roledescription="flowchart-v2">
<style>#mermaid-abc{font-family:"trebuchet ms";fill:#ccc;}#mermaid-abc .node rect{fill:#1f2020;stroke:#ccc;}</style>
<g><marker id="mermaid-abc_flowchart-v2-pointEnd" viewBox="0 0 10 10" refX="5" refY="5"><path d="M 0 0 L 10 5 L 0 10 z" class="arrowMarkerPath"></path></marker>
<g class="node default" id="flowchart-A-0" transform="translate(40, 50)"><rect class="basic label-container" x="-30" y="-20" width="60" height="40"></rect>
<g class="label" transform="translate(0, -9)"><text y="-10.1"><tspan class="text-outer-tspan" x="0" y="-0.1em" dy="1.1em">Start</tspan></text></g></g>
<path d="M70,50L130,50" class="flowchart-link" marker-end="url(#mermaid-abc_flowchart-v2-pointEnd)"></path></g></svg>`;

describe('sanitizeDiagramSvg', () => {
  it('keeps the geometry, the style element and the text labels of a drawn diagram', () => {
    const host = document.createElement('div');
    host.innerHTML = sanitizeDiagramSvg(DRAWN);
    const svg = host.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 200 100');
    expect(svg.querySelector('style')!.textContent).toContain('#mermaid-abc .node rect{fill:#1f2020;stroke:#ccc;}');
    expect(svg.querySelector('g.node')!.getAttribute('transform')).toBe('translate(40, 50)');
    expect(svg.querySelector('path.flowchart-link')!.getAttribute('marker-end')).toBe('url(#mermaid-abc_flowchart-v2-pointEnd)');
    expect(svg.querySelector('tspan')!.textContent).toBe('Start');
    expect(svg.querySelector('marker path')!.getAttribute('d')).toBe('M 0 0 L 10 5 L 0 10 z');
  });

  it.each([
    ['a script element', '<svg><script>alert(1)</script><text>a</text></svg>'],
    ['an event handler', '<svg><rect onclick="alert(1)" width="5"></rect><image href="x" onerror="alert(1)"></image></svg>'],
    ['an HTML label in foreignObject', '<svg><foreignObject><div><img src="x" onerror="alert(1)"></div></foreignObject></svg>'],
    ['a script URL on a link', '<svg><a href="javascript:alert(1)"><text>klick</text></a></svg>'],
    ['an animation setting a script URL', '<svg><a><animate attributeName="href" to="javascript:alert(1)"></animate><text>x</text></a></svg>'],
  ])('drops %s', (_, svg) => {
    const clean = sanitizeDiagramSvg(svg);
    expect(clean).not.toMatch(/alert|<script|onerror|onclick|foreignObject|<img|<div/i);
  });
});

describe('sanitizeDiagramSvg and links', () => {
  // What the library draws for `click A href "/" _self` and its siblings: the node wrapped in a link.
  const linked = (target: string, attr = 'xlink:href') =>
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><g><a ${attr}="${target}" target="_self"><g class="node" id="flowchart-A-0"><rect width="60" height="40"></rect><g class="label"><text><tspan>Knoten A</tspan></text></g></g></a></g></svg>`;

  it.each([
    ['a link to the main page', linked('/')],
    ['a link to the chat window', linked('/chat-window')],
    ['a plain href', linked('/presentation', 'href')],
    ['an absolute URL of our origin', linked('velmora://app/')],
    ['a web URL', linked('https://example.org/')],
    ['a link set by an animation', '<svg><a><set attributeName="href" to="/"></set><text>Knoten A</text></a></svg>'],
    ['an image pointing elsewhere', '<svg><image href="/chat-window"></image><text>Knoten A</text></svg>'],
  ])('leaves no link from %s and keeps the label', (_, svg) => {
    const host = document.createElement('div');
    host.innerHTML = sanitizeDiagramSvg(svg);
    expect(host.querySelector('a, set, animate')).toBeNull();
    for (const el of host.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.toLowerCase()).not.toMatch(/href/);
    }
    expect(host.querySelector('text')!.textContent).toBe('Knoten A');
  });

});

describe('renderDiagram', () => {
  afterEach(() => vi.doUnmock('mermaid'));

  it('loads the library once, renders strictly with SVG text labels and sanitises the result', async () => {
    const initialize = vi.fn();
    const render = vi.fn(async (id: string) => ({ svg: `<svg id="${id}"><script>alert(1)</script><text>ok</text></svg>` }));
    let loads = 0;
    vi.doMock('mermaid', () => {
      loads++;
      return { default: { initialize, render } };
    });
    vi.resetModules();
    const { renderDiagram } = await import('../../src/windows/mermaid_render');

    const svg = await renderDiagram('mermaid-x1', 'graph TD\nA-->B');
    expect(svg).toBe('<svg id="mermaid-x1"><text>ok</text></svg>');
    await renderDiagram('mermaid-x1', 'graph TD\nB-->C');
    expect(loads).toBe(1);
    expect(render).toHaveBeenLastCalledWith('mermaid-x1', 'graph TD\nB-->C');
    // A diagram shown again is not drawn again.
    expect(await renderDiagram('mermaid-x2', 'graph TD\nA-->B')).toBe(svg);
    expect(render).toHaveBeenCalledTimes(2);
    expect(initialize).toHaveBeenCalledWith(
      expect.objectContaining({ startOnLoad: false, theme: 'dark', securityLevel: 'strict', htmlLabels: false, flowchart: { htmlLabels: false } }),
    );
    // A diagram's directive can never turn HTML labels back on.
    expect(initialize).toHaveBeenCalledWith(
      expect.objectContaining({ secure: expect.arrayContaining(['htmlLabels', 'securityLevel', 'secure']) }),
    );
  });

  it('the page gets its turn while the library measures node after node; the page\'s queueMicrotask stays its own', async () => {
    const original = globalThis.queueMicrotask;
    const busy = (ms: number) => {
      const end = performance.now() + ms;
      while (performance.now() < end);
    };
    let drawing = false;
    let pageTurnWhileDrawing = false;
    // As the library does: each node's size read queued through its microtask call (which the build
    // sends to the window's), each a few ms of work.
    const render = vi.fn(async (id: string) => {
      const { diagramMicrotask } = await import('../../src/windows/diagram_slices');
      drawing = true;
      setTimeout(() => (pageTurnWhileDrawing = drawing), 0);
      for (let node = 0; node < 12; node++) await new Promise<void>((done) => diagramMicrotask(() => (busy(4), done())));
      drawing = false;
      return { svg: `<svg id="${id}"><text>ok</text></svg>` };
    });
    vi.doMock('mermaid', () => ({ default: { initialize: vi.fn(), render } }));
    vi.resetModules();
    const { renderDiagram } = await import('../../src/windows/mermaid_render');

    expect(await renderDiagram('mermaid-s1', 'graph TD\nA-->B')).toBe('<svg id="mermaid-s1"><text>ok</text></svg>');
    expect(pageTurnWhileDrawing).toBe(true);
    expect(globalThis.queueMicrotask).toBe(original);
  });
});
