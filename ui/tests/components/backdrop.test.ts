// The one backdrop under every overlay and the one stacking scale: a click on the dimmed surface
// closes what it holds, a click inside does not; every z-index in the UI is a named level of
// app.css, so no overlay picks a number of its own again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { installFakeVelmora } from '$lib/bridge/fake';
import Modal from '../../src/components/Modal.svelte';
import Drawer from '../../src/main-page/Drawer.svelte';
import { SECTIONS } from '../../src/main-page/drawer';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const SRC = join(__dirname, '../../src');
const appCss = readFileSync(join(SRC, 'app.css'), 'utf8');
const styled = readdirSync(SRC, { recursive: true, encoding: 'utf8' }).filter((f) => /\.(svelte|css)$/.test(f));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  installFakeVelmora().reply('list_sticky_context', []).reply('get_full_context', '');
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
  document.body.innerHTML = '';
});

const body = createRawSnippet(() => ({ render: () => '<p data-testid="modal-text">Inhalt</p>' }));

describe('the backdrop', () => {
  it.each([
    ['a modal that closes from outside', true, 1],
    ['a modal that does not', false, 0],
  ])('%s: a click on the backdrop closes it %s times, a click inside never', async (_, outsideCloses, closes) => {
    const onclose = vi.fn();
    render(Modal, { props: { title: 'Titel', onclose, outsideCloses, testid: 'm', children: body } });
    await fireEvent.click(screen.getByTestId('modal-text'));
    await fireEvent.click(screen.getByTestId('m'));
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByTestId('m').parentElement!);
    expect(onclose).toHaveBeenCalledTimes(closes);
  });

  it('the drawer sits on it: a click beside the drawer closes it, one inside does not', async () => {
    const onclose = vi.fn();
    const memory = SECTIONS.find((s) => s.id === 'memory')!;
    render(Drawer, { props: { section: memory, tab: 'context', onselect: () => {}, onclose } });
    await fireEvent.click(screen.getByTestId('drawer-content'));
    await fireEvent.click(screen.getByTestId('drawer'));
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByTestId('drawer-backdrop'));
    expect(onclose).toHaveBeenCalledTimes(1);
  });
});

describe('the stacking scale', () => {
  const levels = [...appCss.matchAll(/--layer-([a-z]+):\s*(\d+);/g)].map(([, name, value]) => [name, Number(value)] as const);

  it('names its levels once, lowest first', () => {
    expect(levels.map(([name]) => name)).toEqual(['popup', 'menu', 'drawer', 'palette', 'dialog', 'top']);
    const values = levels.map(([, value]) => value);
    expect(values).toEqual([...values].sort((a, b) => a - b));
    expect(new Set(values).size).toBe(values.length);
  });

  it.each(styled)('%s takes every z-index from the scale', (file) => {
    const known = new Set(levels.map(([name]) => `var(--layer-${name})`));
    const used = [...readFileSync(join(SRC, file), 'utf8').matchAll(/z-index:\s*([^;]+);/g)].map(([, value]) => value.trim());
    expect(used.filter((value) => !known.has(value))).toEqual([]);
  });
});
