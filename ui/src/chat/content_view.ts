// What the content element of one message holds, kept up to date as its text changes: Markdown at
// rest (each text parsed at most once, through the render cache), a streaming message rendered
// block by block (an open code block grows as text), or, above the rendering budget, the text
// itself in a scrolling pre-formatted block. Code blocks get their header (language, copy button).

import { CODE_CHUNK_LINES, codePieces } from '$lib/view/code_pieces';
import { BudgetScan } from '$lib/view/render_budget';
import { cachedParts, cachedRender, isCached, rememberRender } from '$lib/view/render_cache';
import type { CodeTail, ParagraphTail, StepBudget, StreamRenderer } from '$lib/view/stream_segments';
import { copyText } from './clipboard';

// The Markdown pipeline (parser, sanitiser, stream splitter) is a module of its own, loaded after the
// window's first page is up: the page's first paint never waits for it.
interface Pipeline {
  renderMarkdown: (text: string) => string;
  StreamRenderer: typeof StreamRenderer;
}
let pipeline: Pipeline | null = null;
let loading: Promise<Pipeline> | null = null;

// A little of every kind of block and inline markup. Rendered once when the pipeline arrives: the
// engine compiles the parser's and the sanitiser's expressions and code on first use, which made
// the first block of the first long message take several times as long as any later one.
const WARM_UP_TEXT =
  '# Titel\n\nEin Absatz mit **fett**, *kursiv*, `Code`, ~~alt~~ und [Link](https://example.org).\n\n' +
  '- Punkt\n  - tiefer\n1. eins\n- [x] erledigt\n\n> Zitat\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n' +
  '```js\nconst wert = a < b && c > "d";\n```\n\n---\n';

/** Loads the Markdown pipeline (once); views that waited for it show their text when it is there. */
export function loadMarkdownPipeline(): Promise<Pipeline> {
  loading ??= Promise.all([import('$lib/view/markdown'), import('$lib/view/stream_segments')]).then(
    ([markdown, segments]) => {
      markdown.renderMarkdown(WARM_UP_TEXT);
      return (pipeline = { renderMarkdown: (text) => markdown.renderMarkdown(text), StreamRenderer: segments.StreamRenderer });
    },
  );
  return loading;
}

/** Adds the header to every code block below `root` that has none yet. */
export function addCodeHeaders(root: ParentNode): void {
  for (const wrapper of root.querySelectorAll<HTMLElement>('.code-block-wrapper:not([data-has-header])')) {
    wrapper.setAttribute('data-has-header', '');
    const header = document.createElement('div');
    header.className = 'code-block-header';
    const lang = wrapper.getAttribute('data-lang') ?? '';
    const label = document.createElement('span');
    label.className = 'code-lang';
    label.textContent = lang; // text, never HTML
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'code-copy';
    button.title = 'Code kopieren';
    button.textContent = '📋';
    button.addEventListener('click', async () => {
      const code = wrapper.querySelector('code')?.textContent ?? '';
      if (await copyText(code)) {
        button.textContent = '✓';
        setTimeout(() => (button.textContent = '📋'), 1500);
      }
    });
    if (lang) header.append(label);
    header.append(button);
    wrapper.insertBefore(header, wrapper.firstChild);
  }
}

function fragment(html: string): DocumentFragment {
  const t = document.createElement('template');
  t.innerHTML = html;
  addCodeHeaders(t.content);
  return t.content;
}

/** Texts longer than this, not rendered before, are rendered at rest block group by block group over frames. */
export const REST_STEP = 32_768;

/**
 * Characters of text of already rendered HTML a frame inserts (and lays out) when a long message is
 * shown again. Twice this made frames of 75–90 ms when a stored long answer was opened again; this
 * size keeps them nearer 50 ms, the whole answer still in within about the same time.
 */
export const INSERT_STEP = 12_288;

/** Milliseconds a frame spends rendering stable blocks; the rest waits for the next frames. */
export const FRAME_BUDGET_MS = 8;

/** Attribute the content element has while a text at rest is still being rendered over frames. */
export const RENDERING_ATTRIBUTE = 'data-rendering';

/** Event (bubbling) the content element sends when such a render is complete. */
export const RENDERED_EVENT = 'content-rendered';

type Schedule = (next: () => void) => void;
const nextFrame: Schedule = (next) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => next()) : setTimeout(next, 16);

/**
 * The open code block at the end of a streaming message, kept in the shape a one-shot render gives
 * its text (see codePieces): pieces whose line break lies inside the text that stays are final; only
 * the pieces after them are set again each frame.
 */
class OpenCode {
  private stable = ''; // code text that never changes again
  private closedEnd = 0; // end of the final pieces in `stable`
  private chunked = false;
  private open: Text[] = []; // text nodes after the final pieces (in spans once chunked)

  constructor(private readonly element: HTMLElement) {}

  update(lines: string, rest: string): void {
    this.stable += lines;
    for (;;) {
      let end = this.closedEnd;
      let n = 0;
      while (n < CODE_CHUNK_LINES) {
        const nl = this.stable.indexOf('\n', end);
        if (nl < 0) break;
        end = nl + 1;
        n++;
      }
      if (n < CODE_CHUNK_LINES || end >= this.stable.length) break;
      this.chunk();
      const piece = this.stable.slice(this.closedEnd, end);
      const first = this.open.shift();
      if (first) first.data = piece;
      else this.element.append(this.span(piece).parentNode!);
      this.closedEnd = end;
    }
    const pieces = codePieces(this.stable.slice(this.closedEnd) + rest);
    if (pieces.length > 1) this.chunk();
    if (!this.chunked) {
      if (!this.open[0]) this.element.append((this.open[0] = document.createTextNode('')));
      setText(this.open[0], pieces[0]);
      return;
    }
    pieces.forEach((piece, i) => {
      if (!this.open[i]) {
        this.open[i] = this.span(piece);
        this.element.append(this.open[i].parentNode!);
      } else setText(this.open[i], piece);
    });
    for (const extra of this.open.splice(pieces.length)) (extra.parentNode as Element).remove();
  }

  /** From now on the code is held in pieces: the plain text node gives way. */
  private chunk(): void {
    if (this.chunked) return;
    this.chunked = true;
    this.element.replaceChildren();
    this.open = [];
  }

  private span(text: string): Text {
    const span = document.createElement('span');
    span.className = 'code-chunk';
    const node = document.createTextNode(text);
    span.append(node);
    return node;
  }
}

/**
 * Sets a text node's text; text that only grows at its end is appended, so that the page lays out
 * and repaints just the new lines instead of all lines of the node.
 */
function setText(node: Text, text: string): void {
  const old = node.data;
  if (old === text) return;
  if (text.length > old.length && text.startsWith(old)) node.appendData(text.slice(old.length));
  else node.data = text;
}

/** The open paragraph at the end of a streaming message: completed pieces stay, only the rest is set again. */
class OpenParagraph {
  readonly element = document.createElement('p');
  private restFrom = 0; // children of the element before the rest

  constructor(para: ParagraphTail) {
    this.element.append(fragment(para.done));
    this.restFrom = this.element.childNodes.length;
    this.element.append(fragment(para.rest));
  }

  update(para: ParagraphTail): void {
    const p = this.element;
    while (p.childNodes.length > this.restFrom) p.lastChild!.remove();
    for (const piece of para.added) p.append(fragment(piece));
    this.restFrom = p.childNodes.length;
    p.append(fragment(para.rest));
  }
}

/** A text shown again: the parts of its HTML not parsed yet, and the parsed blocks not inserted yet. */
interface PendingInsert {
  parts: string[];
  blocks: ChildNode[];
}

export class ContentView {
  private mode: 'empty' | 'rest' | 'stream' | 'plain' = 'empty';
  private text = '';
  private readonly budget = new BudgetScan();
  private stream: StreamRenderer | null = null;
  private stableNodes = 0; // leading children of the host that belong to stable segments
  private code: OpenCode | null = null;
  private para: OpenParagraph | null = null;
  private pending = false; // the tail is not in its final form yet (waits as text, or in pieces)
  private plain: PlainText | null = null;

  private inserting: PendingInsert | null = null; // a text at rest shown again, still being inserted
  private disposed = false;
  private live = false; // more text is expected
  private catchingUp = false; // stable blocks wait for the next frame; a step is scheduled
  private waiting: { text: string; streaming: boolean } | null = null; // shown once the pipeline is loaded

  /**
   * `render` turns a whole text at rest into HTML (a message not shown before); `schedule` runs the
   * next step of a render spread over frames (the next frame); `clock` times a frame's work.
   */
  constructor(
    private readonly host: HTMLElement,
    private readonly render: (text: string) => string = (text) => pipeline!.renderMarkdown(text),
    private readonly schedule: Schedule = nextFrame,
    private readonly clock: () => number = () => performance.now(),
  ) {}

  /** Shows `text`; `streaming` while more of it is expected. */
  show(text: string, streaming: boolean): void {
    this.waiting = null;
    if (text !== this.text || streaming) this.inserting = null;
    if (this.budget.check(text)) this.showPlain(text);
    else if (!pipeline && (streaming || !isCached(text))) this.showWaiting(text, streaming);
    else if (this.catchingUp && this.mode === 'stream') {
      // The scheduled step takes the newest text: one render per frame.
      this.live = streaming;
    } else if (streaming) {
      this.live = true;
      this.showStream(text);
    } else if (this.mode !== 'stream' && text.length > REST_STEP && text !== this.text && !isCached(text)) {
      // A long text not rendered before: its blocks are rendered as if it streamed in, over the
      // next frames (the frame that shows the message list already has its own layout to do).
      this.live = false;
      this.startStream();
      this.catchUp();
    } else {
      this.live = false;
      this.showRest(text);
    }
    this.text = text;
    this.markRendering();
  }

  /**
   * Until the Markdown pipeline is loaded the text is shown as it is (a long one only its first
   * REST_STEP characters: laying out all of it would take longer than the wait); then it is rendered.
   */
  private showWaiting(text: string, streaming: boolean): void {
    this.waiting = { text, streaming };
    if (this.mode !== 'empty' || this.text !== text) {
      const box = document.createElement('div');
      box.className = 'pending-text';
      box.textContent = text.length > REST_STEP ? text.slice(0, REST_STEP) : text;
      this.host.replaceChildren(box);
      this.mode = 'empty';
      this.stream = null;
      this.code = null;
      this.para = null;
      this.plain = null;
      this.text = text;
    }
    void loadMarkdownPipeline().then(() => {
      const next = this.waiting;
      if (next === null || this.disposed) return;
      this.waiting = null;
      this.text = '';
      this.show(next.text, next.streaming);
    });
  }

  /** Marks the host while a text at rest waits for frames to be rendered, and tells when it is complete. */
  private markRendering(): void {
    const rendering = (this.mode === 'stream' && !this.live && this.catchingUp) || this.inserting !== null;
    if (rendering === this.host.hasAttribute(RENDERING_ATTRIBUTE)) return;
    if (rendering) this.host.setAttribute(RENDERING_ATTRIBUTE, '');
    else {
      this.host.removeAttribute(RENDERING_ATTRIBUTE);
      this.host.dispatchEvent(new CustomEvent(RENDERED_EVENT, { bubbles: true }));
    }
  }

  /** The next frame goes on with the stable blocks that did not fit into this one. */
  private catchUp(): void {
    if (this.catchingUp) return;
    this.catchingUp = true;
    this.schedule(() => {
      this.catchingUp = false;
      if (this.disposed) return;
      if (this.mode === 'stream' && this.stream) {
        if (this.live) this.applyStep(this.text, true);
        else this.showRest(this.text);
      }
      this.markRendering();
    });
  }

  /** The element is gone (its message left the view): work waiting for later frames is dropped. */
  dispose(): void {
    this.disposed = true;
    this.waiting = null;
    this.inserting = null;
  }

  /** Whether the text is shown as plain text (over the rendering budget). */
  get isPlain(): boolean {
    return this.mode === 'plain';
  }

  private showRest(text: string): void {
    if (this.mode === 'stream' && this.stream) {
      // The stream came to rest: its blocks stay; only a changed tail is rendered once more.
      if ((text !== this.text || this.pending) && this.applyStep(text, false)) return;
      const parts = this.stream.parts();
      if (parts !== null) rememberRender(text, parts);
      this.stream = null;
      this.code = null;
      this.para = null;
      this.mode = 'rest';
      return;
    }
    if (this.mode === 'rest' && text === this.text) return;
    this.mode = 'rest';
    this.plain = null;
    if (text.length <= REST_STEP) {
      this.host.replaceChildren(fragment(cachedRender(text, this.render)));
      return;
    }
    // A long text rendered before (shown again): its blocks go in over the next frames, as many per
    // frame as lay out quickly (all at once held the window for half a second). Its first part waits
    // for the next frame too: this one already has the list's own changes to lay out.
    this.host.replaceChildren();
    this.inserting = { parts: [...(cachedParts(text) ?? [cachedRender(text, this.render)])], blocks: [] };
    this.nextInsert(this.inserting);
  }

  private nextInsert(queue: PendingInsert): void {
    this.schedule(() => {
      if (this.inserting !== queue || this.disposed) return;
      this.insertStep(queue);
      this.markRendering();
    });
  }

  /** Inserts the next blocks of a text shown again, parsing its parts as they are reached. */
  private insertStep(queue: PendingInsert): void {
    for (let chars = 0; chars < INSERT_STEP; ) {
      if (queue.blocks.length === 0) {
        const part = queue.parts.shift();
        if (part === undefined) break;
        queue.blocks = [...fragment(part).childNodes];
        continue;
      }
      const block = queue.blocks.shift()!;
      chars += block.textContent?.length ?? 0;
      this.host.append(block);
    }
    if (queue.parts.length === 0 && queue.blocks.length === 0) this.inserting = null;
    else this.nextInsert(queue);
  }

  private showStream(text: string): void {
    if (this.mode !== 'stream') this.startStream();
    this.applyStep(text, true);
  }

  private startStream(): void {
    this.mode = 'stream';
    this.stream = new pipeline!.StreamRenderer();
    this.stableNodes = 0;
    this.code = null;
    this.para = null;
    this.plain = null;
    this.pending = true;
    this.host.replaceChildren();
  }

  /** Replaces what follows the stable nodes (the old tail) with the step's newly stable parts. */
  private appendStable(parts: string[]): void {
    const host = this.host;
    while (host.childNodes.length > this.stableNodes) host.lastChild!.remove();
    for (const part of parts) host.append(fragment(part));
    this.stableNodes = host.childNodes.length;
    this.code = null;
    this.para = null;
  }

  /** Shows the next step of the stream; true when it fell behind (a later frame goes on). */
  private applyStep(text: string, live: boolean): boolean {
    const budget: StepBudget = { ms: FRAME_BUDGET_MS, now: this.clock };
    const step = this.stream!.update(text, live, budget);
    if (step.reset) this.stableNodes = 0;
    if (step.behind) {
      this.appendStable(step.append);
      this.pending = true;
      this.catchUp();
      return true;
    }
    if (step.code && !step.code.fresh && this.code && !step.reset && step.append.length === 0) {
      this.code.update(step.code.lines, step.code.rest);
      return false;
    }
    if (step.para && !step.para.fresh && this.para && !step.reset && step.append.length === 0) {
      this.para.update(step.para);
      return false;
    }
    this.appendStable(step.append);
    const host = this.host;
    this.pending = false;
    if (step.code) host.append(this.openCode(step.code));
    else if (step.para) {
      // As a one-shot render gives it: the paragraph, then a line break.
      this.para = new OpenParagraph(step.para);
      host.append(this.para.element, '\n');
      this.pending = true;
    }
    else if (step.pending !== undefined) {
      const waiting = document.createElement('div');
      waiting.className = 'pending-text';
      waiting.textContent = step.pending;
      host.append(waiting);
      this.pending = true;
    } else host.append(fragment(step.tail));
    return false;
  }

  private openCode(code: CodeTail): DocumentFragment {
    const frag = fragment(code.block);
    this.code = new OpenCode(frag.querySelector('code')!);
    this.code.update(code.lines, code.rest);
    return frag;
  }

  private showPlain(text: string): void {
    if (this.mode !== 'plain' || !this.plain) {
      this.mode = 'plain';
      this.stream = null;
      this.code = null;
      this.para = null;
      this.plain = new PlainText(this.host);
    }
    this.plain.show(text);
  }
}

/** Characters of one piece of a plain-text block. */
export const PLAIN_CHUNK = 8192;

/** Where the piece that starts at `start` ends: after its last line break in the second half, else at the size. */
export function plainChunkEnd(text: string, start: number): number {
  if (text.length - start <= PLAIN_CHUNK) return text.length;
  const nl = text.lastIndexOf('\n', start + PLAIN_CHUNK - 1);
  if (nl >= start + PLAIN_CHUNK / 2) return nl + 1;
  let end = start + PLAIN_CHUNK;
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--; // never between the halves of a surrogate pair
  return end;
}

/**
 * Text over the budget: a scrolling pre-formatted block made of pieces of at most PLAIN_CHUNK
 * characters. The page lays out only the pieces in view (a single wrapped line of a megabyte takes
 * WebKit seconds), and a growing text changes only its last piece.
 */
class PlainText {
  private readonly box: HTMLPreElement;
  private readonly pieces: { start: number; text: Text }[] = [];
  private text = '';

  constructor(host: HTMLElement) {
    this.box = document.createElement('pre');
    this.box.className = 'plain-text';
    host.replaceChildren(this.box);
  }

  show(text: string): void {
    if (text === this.text) return;
    if (!text.startsWith(this.text)) {
      this.pieces.length = 0;
      this.box.replaceChildren();
    }
    this.text = text;
    let start = this.pieces.length ? this.pieces[this.pieces.length - 1].start : 0;
    let index = Math.max(0, this.pieces.length - 1);
    for (;;) {
      const end = plainChunkEnd(text, start);
      const piece = this.pieces[index];
      if (piece) {
        const length = piece.text.length;
        if (end - start >= length) piece.text.appendData(text.slice(start + length, end));
        else piece.text.deleteData(end - start, length - (end - start));
        estimateHeight(piece.text.parentElement!, piece.text.data);
      } else {
        const element = document.createElement('span');
        element.className = 'plain-chunk';
        const node = document.createTextNode(text.slice(start, end));
        element.append(node);
        estimateHeight(element, node.data);
        this.box.append(element);
        this.pieces.push({ start, text: node });
      }
      if (end >= text.length) break;
      start = end;
      index++;
    }
  }
}

/** The height a piece takes while out of view (its layout is skipped until it scrolls near). */
function estimateHeight(element: HTMLElement, text: string): void {
  let lines = 0;
  for (let at = 0; at <= text.length; ) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    lines += Math.max(1, Math.ceil((end - at) / 100));
    at = end + 1;
  }
  element.style.setProperty('contain-intrinsic-size', `auto ${lines * 20}px`);
}
