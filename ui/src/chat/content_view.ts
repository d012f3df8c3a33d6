// What the content element of one message holds, kept up to date as its text changes: Markdown at
// rest (each text parsed at most once, through the render cache), a streaming message rendered
// block by block (an open code block grows as text), or, above the rendering budget, the text
// itself in a scrolling pre-formatted block. Code blocks get their header (language, copy button).

import { renderMarkdown } from '$lib/view/markdown';
import { BudgetScan } from '$lib/view/render_budget';
import { cachedRender, rememberRender } from '$lib/view/render_cache';
import { StreamRenderer, type CodeTail } from '$lib/view/stream_segments';
import { copyText } from './clipboard';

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

/** The open code block at the end of a streaming message: the text that stays, then the unfinished rest. */
interface OpenCode {
  lines: Text;
  rest: Text;
}

export class ContentView {
  private mode: 'empty' | 'rest' | 'stream' | 'plain' = 'empty';
  private text = '';
  private readonly budget = new BudgetScan();
  private stream: StreamRenderer | null = null;
  private stableNodes = 0; // leading children of the host that belong to stable segments
  private code: OpenCode | null = null;
  private plain: Text | null = null;

  /** `render` turns a whole text at rest into HTML (a message not shown before). */
  constructor(
    private readonly host: HTMLElement,
    private readonly render: (text: string) => string = (text) => renderMarkdown(text),
  ) {}

  /** Shows `text`; `streaming` while more of it is expected. */
  show(text: string, streaming: boolean): void {
    if (this.budget.check(text)) this.showPlain(text);
    else if (streaming) this.showStream(text);
    else this.showRest(text);
    this.text = text;
  }

  /** Whether the text is shown as plain text (over the rendering budget). */
  get isPlain(): boolean {
    return this.mode === 'plain';
  }

  private showRest(text: string): void {
    if (this.mode === 'stream' && this.stream) {
      // The stream came to rest: its blocks stay; only a changed tail is rendered once more.
      if (text !== this.text) this.applyStep(text);
      const html = this.stream.html();
      if (html !== null) rememberRender(text, html);
      this.stream = null;
      this.code = null;
      this.mode = 'rest';
      return;
    }
    if (this.mode === 'rest' && text === this.text) return;
    this.mode = 'rest';
    this.plain = null;
    this.host.replaceChildren(fragment(cachedRender(text, this.render)));
  }

  private showStream(text: string): void {
    if (this.mode !== 'stream') {
      this.mode = 'stream';
      this.stream = new StreamRenderer();
      this.stableNodes = 0;
      this.code = null;
      this.plain = null;
      this.host.replaceChildren();
    }
    this.applyStep(text);
  }

  private applyStep(text: string): void {
    const step = this.stream!.update(text);
    if (step.reset) this.stableNodes = 0;
    if (step.code && !step.code.fresh && this.code && !step.reset && step.append.length === 0) {
      if (step.code.lines) this.code.lines.appendData(step.code.lines);
      if (this.code.rest.data !== step.code.rest) this.code.rest.data = step.code.rest;
      return;
    }
    const host = this.host;
    while (host.childNodes.length > this.stableNodes) host.lastChild!.remove();
    for (const part of step.append) host.append(fragment(part));
    this.stableNodes = host.childNodes.length;
    this.code = null;
    if (step.code) host.append(this.openCode(step.code));
    else host.append(fragment(step.tail));
  }

  private openCode(code: CodeTail): DocumentFragment {
    const frag = fragment(code.block);
    const element = frag.querySelector('code')!;
    this.code = { lines: document.createTextNode(code.lines), rest: document.createTextNode(code.rest) };
    element.append(this.code.lines, this.code.rest);
    return frag;
  }

  private showPlain(text: string): void {
    if (this.mode !== 'plain' || !this.plain) {
      this.mode = 'plain';
      this.stream = null;
      this.code = null;
      const pre = document.createElement('pre');
      pre.className = 'plain-text';
      this.plain = document.createTextNode(text);
      pre.append(this.plain);
      this.host.replaceChildren(pre);
      return;
    }
    if (text === this.text) return;
    if (text.startsWith(this.text)) this.plain.appendData(text.slice(this.text.length));
    else this.plain.data = text;
  }
}
