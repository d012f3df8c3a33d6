// The one place where markup other than our Markdown's reaches a page: a diagram's SVG as the
// diagram library draws it. Our Markdown allow-list would strip its geometry and its own <style>
// (the dark theme), so it passes DOMPurify's SVG profile instead, which keeps both and still
// removes scripts, event handlers, foreign content and script URLs.

import DOMPurify from 'dompurify';

// An instance of its own: hooks that other sanitisers of the page add never apply here.
const purifier = DOMPurify(window);

export function sanitizeDiagramSvg(svg: string): string {
  return purifier.sanitize(svg, {
    USE_PROFILES: { svg: true, svgFilters: true },
    ADD_TAGS: ['style'],
    FORBID_TAGS: ['foreignObject', 'script'],
  });
}
