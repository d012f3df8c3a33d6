// A plan-like answer cut into slides: an overview first, then per section its diagrams, its code
// blocks and its remaining text; an answer without usable sections becomes one text slide.

import type { Slide } from '$lib/bridge';
import { codePointLength, firstCodePoints } from './code_points';
import { SECTION_LINE, firstTitleLine, headingText, sectionHeadings, sectionStarts } from './plan_lines';
import { simplifyMarkdown } from './simplify_markdown';

const OVERVIEW_MIN = 20;
const OVERVIEW_MAX = 500;
const OVERVIEW_FALLBACK = 'Plan wird im Detail auf den folgenden Slides angezeigt.';
const TEXT_SLIDE_MIN = 30;
const SINGLE_SLIDE_MAX = 2000;

const MERMAID_BLOCK = /(?<![^\n])```mermaid\r?\n([\s\S]*?)```/g;
const CODE_BLOCK = /(?<![^\n])```([\p{L}\p{N}_]+)[^\n]*\n([\s\S]*?)```/gu;

/** The text before the first section, without its title line; else the numbered section list. */
export function planOverview(text: string): string {
  const starts = sectionStarts(text);
  let intro = starts.length > 0 ? text.slice(0, starts[0]) : text;
  const title = firstTitleLine(intro);
  if (title) intro = intro.slice(0, title.index) + intro.slice(title.index + title.line.length + 1);
  let overview = intro.trim();
  if (codePointLength(overview) < OVERVIEW_MIN) {
    overview = sectionHeadings(text)
      .map((heading, i) => `${i + 1}. ${heading}`)
      .join('\n');
  }
  if (codePointLength(overview) > OVERVIEW_MAX) overview = `${firstCodePoints(overview, OVERVIEW_MAX - 3)}...`;
  return overview === '' ? OVERVIEW_FALLBACK : overview;
}

export function buildPlanSlides(text: string): Slide[] {
  const titleLine = firstTitleLine(text);
  const title = titleLine ? headingText(titleLine.line) : 'Plan';
  const slides: Slide[] = [{ type: 'text', title: `📋 ${title}`, content: planOverview(text) }];

  for (const piece of sectionPieces(text)) {
    const heading = new RegExp(SECTION_LINE.source).exec(piece);
    if (!heading) continue;
    const body = (piece.slice(0, heading.index) + piece.slice(heading.index + heading[0].length)).trim();
    if (body === '') continue;
    const name = headingText(heading[0]);

    const diagrams: Slide[] = [];
    const withoutDiagrams = body.replace(MERMAID_BLOCK, (_, inside: string) => {
      diagrams.push({ type: 'mermaid', title: name, content: inside.trim() });
      return '';
    });
    const codes: Slide[] = [];
    const rest = withoutDiagrams
      .replace(CODE_BLOCK, (_, language: string, inside: string) => {
        codes.push({ type: 'code', title: name, content: inside.trim(), language });
        return '';
      })
      .trim();
    slides.push(...diagrams, ...codes);
    if (codePointLength(rest) > TEXT_SLIDE_MIN) slides.push({ type: 'text', title: name, content: simplifyMarkdown(rest) });
  }

  if (slides.length === 1) {
    slides.push({ type: 'text', title, content: simplifyMarkdown(firstCodePoints(text, SINGLE_SLIDE_MAX)) });
  }
  return slides;
}

/** The text cut in front of every section-heading line, blank pieces dropped. */
function sectionPieces(text: string): string[] {
  const cuts = [0, ...sectionStarts(text), text.length];
  const pieces: string[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const piece = text.slice(cuts[i], cuts[i + 1]);
    if (piece.trim() !== '') pieces.push(piece);
  }
  return pieces;
}
