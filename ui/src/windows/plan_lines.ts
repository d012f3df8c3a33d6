// How a plan-like answer is read line by line: title headings ("#" and white space), section
// headings ("##" and white space; "###" is neither) and numbered lines. A line starts at the start
// of the text or right after a "\n".

/** White space inside a line. */
const BLANK = '[^\\S\\r\\n]';
/** A position at the start of a line. */
const LINE_START = '(?<![^\\n])';

export const TITLE_LINE = new RegExp(`${LINE_START}#${BLANK}[^\\n]*`, 'g');
export const SECTION_LINE = new RegExp(`${LINE_START}##${BLANK}[^\\n]*`, 'g');
export const NUMBERED_LINE = new RegExp(`${LINE_START}[0-9]+\\.${BLANK}`, 'g');

/** The text of a heading line: what follows the hashes and the white space after them. */
export function headingText(line: string): string {
  return line.replace(/^#+\s+/, '').trim();
}

/** Where each section-heading line starts, in order. */
export function sectionStarts(text: string): number[] {
  return [...text.matchAll(SECTION_LINE)].map((m) => m.index);
}

/** The texts of all section headings, in order. */
export function sectionHeadings(text: string): string[] {
  return [...text.matchAll(SECTION_LINE)].map((m) => headingText(m[0]));
}

/** The first title-heading line, or null. */
export function firstTitleLine(text: string): { index: number; line: string } | null {
  const m = new RegExp(TITLE_LINE.source).exec(text);
  return m ? { index: m.index, line: m[0] } : null;
}

export function countMatches(pattern: RegExp, text: string): number {
  return [...text.matchAll(pattern)].length;
}
