// The app shell: which page each window's path shows, and the start-up status of the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import App from '../src/App.svelte';
import { routeOf, type Route } from '$lib/routes';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';

let shell: FakeVelmora;

beforeEach(() => {
  shell = installFakeVelmora();
});

afterEach(() => {
  cleanup();
  delete window.__VELMORA__;
});

describe('routeOf', () => {
  it.each<[string, Route]>([
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/chat-window', 'chat-window'],
    ['/chat-window/', 'chat-window'],
    ['/presentation', 'presentation'],
    ['/Presentation', 'not-found'],
    ['/chat-window/extra', 'not-found'],
    ['/settings', 'not-found'],
  ])('%s shows %s', (path, route) => {
    expect(routeOf(path)).toBe(route);
  });
});

describe('App', () => {
  it('main page shows that the UI loaded and the build version', async () => {
    shell.reply('get_current_version', '20260427-1558');
    render(App, { pathname: '/' });

    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Velmora');
    expect(screen.getByText('Oberfläche geladen')).toBeTruthy();
    expect((await screen.findByText('Version 20260427-1558')).textContent).toContain('20260427-1558');
    expect(shell.callsOf('get_current_version')).toEqual([{}]);
  });

  it('a failed version call is logged and shown as unknown', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.fail('get_current_version', 'Dispatcher weg');
    render(App, { pathname: '/' });

    await screen.findByText('Version unbekannt');
    expect(log).toHaveBeenCalledWith('❌ Version konnte nicht gelesen werden:', 'Dispatcher weg');
  });

  it.each([
    ['/chat-window', 'Velmora – Chat'],
    ['/presentation', 'Velmora – Präsentation'],
  ])('%s shows its own window page', async (pathname, title) => {
    shell.reply('get_current_version', '1');
    render(App, { pathname });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    await screen.findByText('Version 1');
  });

  it('an unknown path shows the error page without calling the backend', () => {
    render(App, { pathname: '/gibt-es-nicht' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('404');
    expect(screen.getByText('Seite nicht gefunden')).toBeTruthy();
    expect(shell.calls).toEqual([]);
  });
});
