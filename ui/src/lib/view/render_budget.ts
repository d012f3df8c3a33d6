// The rendering budget of one message: text that the Markdown parser or the page's layout could not
// finish within a frame (too big, lists or quotes nested too deep, long runs of unclosed brackets or
// emphasis marks in one paragraph) is shown as plain text instead. One linear pass over the text; a
// growing text is scanned only from its last complete line on.

/** Limits of one message; above any of them the message is shown as plain text. */
export const RENDER_BUDGET = {
  /** Characters of the whole message (a longer Markdown message is rendered a block group per frame). */
  chars: 512_000,
  /** Lines inside fenced code blocks (a code block is laid out as a whole). */
  codeLines: 5_000,
  /** Characters of one line outside fenced code blocks. */
  line: 20_000,
  /** Characters without a blank outside fenced code blocks: the page wraps such a word character by character. */
  word: 4_096,
  /** Nesting of lists and block quotes on one line (markers plus list indentation). */
  depth: 32,
  /** "[" without a matching "]" in one paragraph. */
  brackets: 200,
  /** Runs of "*" or "_" in one paragraph. */
  emphasis: 200,
};

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
// The delimiter row under a table's header: from it on, each row's cells are parsed on their own.
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
const BLANK = /^[ \t\r]*$/;

// "_" between letters or digits (snake_case) never opens or closes emphasis.
const isWordChar = (line: string, i: number): boolean => /[\p{L}\p{N}]/u.test(line[i] ?? '');
const isBlankChar = (c: string | undefined): boolean => c === undefined || c === ' ' || c === '\t' || c === '\r';

/**
 * The container prefix of a line (quote and list markers with their indentation): its nesting
 * (a level per marker, and one per two columns of indentation before a marker) and where it ends.
 */
export function containerPrefix(line: string): { depth: number; end: number; item: boolean } {
  let depth = 0;
  let item = false;
  let i = 0;
  for (;;) {
    const start = i;
    let indent = 0;
    while (line[i] === ' ' || line[i] === '\t') {
      indent += line[i] === '\t' ? 4 : 1;
      i++;
    }
    const c = line[i];
    let marker = 0;
    if (c === '>') marker = 1;
    else if ((c === '-' || c === '*' || c === '+') && isBlankChar(line[i + 1])) marker = 1;
    else if (c >= '0' && c <= '9') {
      let j = i;
      while (j - i < 9 && line[j] >= '0' && line[j] <= '9') j++;
      if ((line[j] === '.' || line[j] === ')') && isBlankChar(line[j + 1])) marker = j - i + 1;
    }
    if (!marker) return { depth, end: start, item };
    if (c !== '>') item = true;
    depth += 1 + (indent >> 1);
    i += marker;
  }
}

/** Scans a message against the budget; fed a growing text, it goes on where it stopped. */
export class BudgetScan {
  private text = '';
  private pos = 0; // start of the first line not yet scanned completely
  private fence: { char: string; len: number } | null = null;
  private table = false;
  private brackets = 0;
  private emphasis = 0;
  private codeLines = 0;
  private over = false;

  /** Whether `text` is above the budget. */
  check(text: string): boolean {
    if (!(text.length >= this.pos && text.startsWith(this.text.slice(0, this.pos)))) this.restart();
    this.text = text;
    if (this.over) return true;
    if (text.length > RENDER_BUDGET.chars) return (this.over = true);
    // Complete lines are scanned once; the unfinished last line is judged on a copy of the state.
    for (;;) {
      const nl = text.indexOf('\n', this.pos);
      if (nl < 0) break;
      if (this.scanLine(text.slice(this.pos, nl))) return (this.over = true);
      this.pos = nl + 1;
    }
    const saved = [this.fence, this.table, this.brackets, this.emphasis, this.codeLines] as const;
    const over = this.scanLine(text.slice(this.pos));
    [this.fence, this.table, this.brackets, this.emphasis, this.codeLines] = saved;
    return over;
  }

  private restart(): void {
    this.pos = 0;
    this.fence = null;
    this.table = false;
    this.brackets = 0;
    this.emphasis = 0;
    this.codeLines = 0;
    this.over = false;
  }

  /** Takes one line into the state; true when the text is over the budget with it. */
  private scanLine(line: string): boolean {
    const f = FENCE.exec(line);
    if (this.fence) {
      if (f && f[1][0] === this.fence.char && f[1].length >= this.fence.len && BLANK.test(f[2])) this.fence = null;
      return ++this.codeLines > RENDER_BUDGET.codeLines;
    }
    if (f && !(f[1][0] === '`' && f[2].includes('`'))) {
      this.fence = { char: f[1][0], len: f[1].length };
      return false;
    }
    if (line.length > RENDER_BUDGET.line) return true;
    if (BLANK.test(line)) {
      this.table = false;
      this.brackets = 0;
      this.emphasis = 0;
      return false;
    }
    const prefix = containerPrefix(line);
    if (prefix.depth > RENDER_BUDGET.depth) return true;
    // Inline text is parsed per paragraph, list item and table row.
    if (prefix.item || this.table) {
      this.brackets = 0;
      this.emphasis = 0;
    }
    if (line.includes('|') && line.includes('-') && TABLE_DELIMITER.test(line)) this.table = true;
    let word = 0;
    for (let i = prefix.end; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 0x20 || c === 0x09) word = 0;
      else if (++word > RENDER_BUDGET.word) return true;
      if (c === 0x5b /* [ */) this.brackets++;
      else if (c === 0x5d /* ] */) this.brackets = Math.max(0, this.brackets - 1);
      else if (c === 0x2a /* * */ || (c === 0x5f /* _ */ && !(isWordChar(line, i - 1) && isWordChar(line, i + 1)))) {
        if (line.charCodeAt(i - 1) !== c) this.emphasis++;
      } else if (c === 0x5c /* \ */) i++;
    }
    return this.brackets > RENDER_BUDGET.brackets || this.emphasis > RENDER_BUDGET.emphasis;
  }
}

/** Whether `text` is above the budget, so that it must be shown as plain text. */
export function overBudget(text: string): boolean {
  return new BudgetScan().check(text);
}
