// The typed bridge module over the test double of the native shell's page object.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, invoke, listen, listenAll, once, openExternal, pickDirectory } from '$lib/bridge';
import type { VelmoraEvent, VelmoraGlobal } from '$lib/bridge';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';

let shell: FakeVelmora;

beforeEach(() => {
  shell = installFakeVelmora();
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.__VELMORA__;
});

describe('invoke', () => {
  it('passes name and arguments to the shell and resolves with the reply', async () => {
    shell.reply('get_current_version', '20260427-1558');
    shell.reply('plugin:dialog|message', null);

    await expect(invoke('get_current_version')).resolves.toBe('20260427-1558');
    await invoke('plugin:dialog|message', { message: 'Hallo', title: 'Velmora' });

    expect(shell.calls).toEqual([
      { name: 'get_current_version', args: {} },
      { name: 'plugin:dialog|message', args: { message: 'Hallo', title: 'Velmora' } },
    ]);
  });

  it.each([
    ['an Error from the shell', new Error('Sitzung nicht gefunden: äöü')],
    ['a bare error text', 'Sitzung nicht gefunden: äöü'],
  ])('rejects with an Error carrying the error text for %s', async (_, rejection) => {
    window.__VELMORA__ = { event: shell.event, invoke: () => Promise.reject(rejection) };
    const error = await invoke('get_current_version').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('Sitzung nicht gefunden: äöü');
  });

  it('rejects every call when the page has no shell object', async () => {
    delete window.__VELMORA__;
    for (const call of [() => invoke('get_current_version'), () => listen('focus-chat-input', () => {}), () => emit('focus-chat-input')]) {
      await expect(call()).rejects.toThrow('window.__VELMORA__ fehlt');
    }
  });

  it('rejects with the text of a failing command and keeps working afterwards', async () => {
    shell.fail('get_current_version', 'kaputt');
    await expect(invoke('get_current_version')).rejects.toThrow('kaputt');
    shell.reply('get_current_version', '1');
    await expect(invoke('get_current_version')).resolves.toBe('1');
  });
});

describe('listen and once', () => {
  it('hands each listener the whole event, only for events after it registered', async () => {
    shell.fire('session-created', { id: 'early' });
    const seen: VelmoraEvent<{ id: string }>[] = [];
    const unlisten = await listen('session-created', (e) => void seen.push(e));

    shell.fire('session-created', { id: 's1' });
    shell.fire('navigate-tab', { panel: 'right', tab: 'settings' });
    unlisten();
    shell.fire('session-created', { id: 'late' });

    expect(seen).toEqual([{ event: 'session-created', payload: { id: 's1' } }]);
  });

  it('unlisten is idempotent and removes only its own listener', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = await listen('focus-chat-input', a);
    await listen('focus-chat-input', b);
    unlistenA();
    unlistenA();
    shell.fire('focus-chat-input');
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  it('a throwing or rejecting handler is logged and the other listeners still run', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await listen('focus-chat-input', () => {
      throw new Error('boom');
    });
    await listen('focus-chat-input', async () => {
      throw new Error('async boom');
    });
    await listen('focus-chat-input', after);

    shell.fire('focus-chat-input');
    await Promise.resolve();

    expect(after).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(log).toHaveBeenCalledTimes(2));
    expect(log.mock.calls.map((c) => c[1])).toEqual(['boom', 'async boom']);
  });

  it('once delivers a single event and then unregisters', async () => {
    const handler = vi.fn();
    await once('session-created', handler);
    shell.fire('session-created', { id: 'a' });
    shell.fire('session-created', { id: 'b' });
    expect(handler).toHaveBeenCalledExactlyOnceWith({ event: 'session-created', payload: { id: 'a' } });
    expect(shell.listenerCount('session-created')).toBe(0);
  });

  it('once unregisters even when the event arrives before the registration resolves', async () => {
    // A shell that delivers an event between registering the listener and resolving the promise.
    const racing: VelmoraGlobal = {
      invoke: shell.invoke.bind(shell),
      event: {
        emit: shell.event.emit,
        listen: async (name, handler) => {
          const unlisten = await shell.event.listen(name, handler);
          shell.fire(name, { id: 'racing' });
          return unlisten;
        },
      },
    };
    window.__VELMORA__ = racing;
    const handler = vi.fn();
    await once('session-created', handler);
    shell.fire('session-created', { id: 'later' });
    expect(handler).toHaveBeenCalledExactlyOnceWith({ event: 'session-created', payload: { id: 'racing' } });
    expect(shell.listenerCount('session-created')).toBe(0);
  });

  it('cancelling once before the event means it never fires', async () => {
    const handler = vi.fn();
    const cancel = await once('focus-chat-input', handler);
    cancel();
    shell.fire('focus-chat-input');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('listenAll', () => {
  const BOTH = ['session-created', 'focus-chat-input'] as const;

  it.each([
    { when: 'before the shell answers', removeEarly: true, failing: null, ready: false, heard: [] },
    { when: 'once every registration is answered', removeEarly: false, failing: null, ready: true, heard: [...BOTH] },
    { when: 'after one registration failed', removeEarly: false, failing: 'focus-chat-input', ready: false, heard: ['session-created'] },
  ])('removed $when: ready is $ready, only registered listeners hear, none stays', async ({ removeEarly, failing, ready, heard }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (failing) shell.failRegistration(failing, 'Shell antwortet nicht');
    const release = shell.holdRegistrations();
    const events: string[] = [];
    const listening = listenAll({
      'session-created': (e) => void events.push(e.event),
      'focus-chat-input': (e) => void events.push(e.event),
    });
    // Every registration is asked for at once, not one after the other.
    expect(shell.registrations).toEqual(BOTH);

    if (removeEarly) listening();
    release();
    await expect(listening.ready).resolves.toBe(ready);
    for (const name of BOTH) shell.fire(name);
    expect(events).toEqual(heard);

    listening();
    listening();
    expect(shell.liveListeners()).toEqual({});
    for (const name of BOTH) shell.fire(name);
    expect(events).toEqual(heard);
    expect(errors.mock.calls).toEqual(failing ? [[`❌ Event-Listener für "${failing}" konnte nicht registriert werden:`, 'Shell antwortet nicht']] : []);
  });
});

describe('emit', () => {
  it('broadcasts through plugin:event|emit and reaches this window in order', async () => {
    const seen: unknown[] = [];
    await listen('navigate-tab', (e) => void seen.push(e.payload));
    await listen('focus-chat-input', (e) => void seen.push(e.payload));

    await emit('navigate-tab', { panel: 'middle', tab: 'monitor' });
    await emit('focus-chat-input');
    await emit('navigate-tab', { panel: 'right', tab: 'settings' });

    expect(shell.callsOf('plugin:event|emit')).toEqual([
      { event: 'navigate-tab', payload: { panel: 'middle', tab: 'monitor' } },
      { event: 'focus-chat-input', payload: null },
      { event: 'navigate-tab', payload: { panel: 'right', tab: 'settings' } },
    ]);
    expect(seen).toEqual([{ panel: 'middle', tab: 'monitor' }, null, { panel: 'right', tab: 'settings' }]);
  });

  it('rejects with the shell error and delivers nothing when the broadcast fails', async () => {
    const handler = vi.fn();
    await listen('focus-chat-input', handler);
    shell.fail('plugin:event|emit', 'Ungültiger Eventname');
    await expect(emit('focus-chat-input')).rejects.toThrow('Ungültiger Eventname');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('shell plugins', () => {
  it('pickDirectory asks for one directory and resolves with the path or null', async () => {
    const answers = ['/home/dev/projekt', null];
    shell.reply('plugin:dialog|open', () => answers.shift() ?? null);

    await expect(pickDirectory({ title: 'Projektverzeichnis wählen', defaultPath: '/mnt' })).resolves.toBe('/home/dev/projekt');
    await expect(pickDirectory()).resolves.toBeNull();

    expect(shell.callsOf('plugin:dialog|open')).toEqual([
      { title: 'Projektverzeichnis wählen', defaultPath: '/mnt', directory: true, multiple: false },
      { directory: true, multiple: false },
    ]);
  });

  it('openExternal hands the URL to the shell and reports its refusal', async () => {
    shell.reply('plugin:shell|open', null);
    await openExternal('https://example.org/doku');
    expect(shell.callsOf('plugin:shell|open')).toEqual([{ path: 'https://example.org/doku' }]);

    shell.fail('plugin:shell|open', 'URL nicht erlaubt');
    await expect(openExternal('file:///etc/passwd')).rejects.toThrow('URL nicht erlaubt');
  });
});
