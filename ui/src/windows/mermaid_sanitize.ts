// The one place where markup other than our Markdown's reaches a page: a diagram's SVG as the
// diagram library draws it. Our Markdown allow-list would strip its geometry and its own <style>
// (the dark theme), so it passes DOMPurify's SVG profile instead, which keeps both and still
// removes scripts, event handlers, foreign content and script URLs. Links go too: a diagram's
// `click … href` would otherwise let one click take the window to another page of ours.

import DOMPurify from 'dompurify';

// An instance of its own: hooks that other sanitisers of the page add never apply here.
const purifier = DOMPurify(window);

// No reference may lead anywhere: a link's target or an image's source.
const LINK_ATTRIBUTES = new Set(['href', 'xlink:href']);
purifier.addHook('uponSanitizeAttribute', (_node, data) => {
  if (LINK_ATTRIBUTES.has(data.attrName.toLowerCase())) data.keepAttr = false;
});

export function sanitizeDiagramSvg(svg: string): string {
  return purifier.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true },
    ADD_TAGS: ['style'],
    // A link element goes, its drawing (the node and its label) stays.
    FORBID_TAGS: ['foreignObject', 'script', 'a', 'animate', 'set', 'animateMotion', 'animateTransform'],
    KEEP_CONTENT: true,
  });
}
