// Whether an answer of the agent reads like a plan worth showing as slides: long enough, and a
// mermaid diagram, or sections with a plan word, or sections with numbered steps.

import { codePointLength } from './code_points';
import { NUMBERED_LINE, SECTION_LINE, countMatches } from './plan_lines';

const MIN_LENGTH = 200;
const MERMAID_FENCE = /```mermaid(?![\p{L}\p{N}_])/iu;
const PLAN_WORD =
  /(?<![\p{L}\p{N}_])(?:plan|phase|schritt|implementierung|architektur|zusammenfassung|dateien|reihenfolge|verifizierung)(?![\p{L}\p{N}_])/iu;

export function isPlanText(text: string): boolean {
  if (!text || codePointLength(text) < MIN_LENGTH) return false;
  if (MERMAID_FENCE.test(text)) return true;
  const sections = countMatches(SECTION_LINE, text);
  if (sections >= 3 && PLAN_WORD.test(text)) return true;
  return sections >= 2 && countMatches(NUMBERED_LINE, text) >= 4;
}
