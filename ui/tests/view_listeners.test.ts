// Every view that listens to backend events, unmounted while its registrations are still on their
// way: nothing may stay registered, and a view mounted again answers one event once (a listener
// registered after its view went answered a second time).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { get } from 'svelte/store';
import { FakeVelmora, installFakeVelmora } from '$lib/bridge/fake';
import { chatDetached, currentSessionId, messages, resetTurnState, updateDialogOpen } from '$lib/stores';
import { resetWriter } from '$lib/stores/writer';
import ChatPanel from '../src/chat-panel/ChatPanel.svelte';
import MainPage from '../src/pages/MainPage.svelte';
import PresentationPage from '../src/pages/PresentationPage.svelte';
import HooksPanel from '../src/panels/guards/HooksPanel.svelte';
import GuardRailsPanel from '../src/panels/guards/GuardRailsPanel.svelte';
import UpdateDialog from '../src/update/UpdateDialog.svelte';
import { UpdateFlow } from '../src/update/update_flow.svelte';
import { resetSidebarState } from '../src/main-page/sessions';

let shell: FakeVelmora;

const CHAT_EVENTS = ['clipboard-changed', 'focus-chat-input', 'screenshot-to-chat'];

interface ListeningView {
  view: string;
  component: Component<Record<string, unknown>>;
  props?: Record<string, unknown>;
  /** Every event the view (with what it shows inside) registers for. */
  events: string[];
  /** An event and its payload, and a count of what answering it did. */
  event: [string, unknown];
  effects: () => number;
  /** What the view loads on mounting is there (so it is not counted as an effect). */
  loaded?: () => boolean;
}

const clipboardNotes = () => get(messages).filter((m) => m.content.startsWith('📋 Clipboard')).length;
const progressNotes = vi.fn();

const VIEWS: ListeningView[] = [
  {
    view: 'ChatPanel',
    component: ChatPanel as Component<Record<string, unknown>>,
    events: CHAT_EVENTS,
    event: ['clipboard-changed', { content: 'x', content_type: 'text', suggestion: 'Text' }],
    effects: clipboardNotes,
  },
  {
    view: 'MainPage',
    component: MainPage as Component<Record<string, unknown>>,
    events: ['chat-detached', 'chat-reattached', 'navigate-tab', 'session-created', 'session-stats-saved', ...CHAT_EVENTS],
    event: ['session-stats-saved', null],
    effects: () => shell.callsOf('list_sessions').length,
    loaded: () => shell.callsOf('get_active_session').length > 0,
  },
  {
    view: 'PresentationPage',
    component: PresentationPage as Component<Record<string, unknown>>,
    events: ['presentation-clear', 'presentation-slide'],
    event: ['presentation-slide', { title: 'Folie', content: 'Text' }],
    effects: () => Number(screen.getByTestId('slide-counter').textContent!.split('/')[1]),
  },
  {
    view: 'HooksPanel',
    component: HooksPanel as Component<Record<string, unknown>>,
    events: ['hook-fired'],
    event: ['hook-fired', null],
    effects: () => shell.callsOf('list_hooks').length,
    loaded: () => shell.callsOf('get_hook_executions').length > 0,
  },
  {
    view: 'GuardRailsPanel',
    component: GuardRailsPanel as Component<Record<string, unknown>>,
    events: ['guard-check'],
    event: ['guard-check', { tool: 'Read', command: 'a.md', risk: 'safe', allowed: true, needs_confirmation: false, timestamp: 1 }],
    effects: () => screen.queryAllByTestId('guards-check').length,
  },
  {
    view: 'UpdateDialog',
    component: UpdateDialog as Component<Record<string, unknown>>,
    props: { silentCheck: false },
    events: ['update-install-failed', 'update-preparing', 'update-progress'],
    event: ['update-progress', { downloaded: 1, total: 2 }],
    effects: () => progressNotes.mock.calls.length,
  },
];

beforeEach(() => {
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  vi.spyOn(UpdateFlow.prototype, 'noteProgress').mockImplementation(progressNotes);
  progressNotes.mockClear();
  shell = installFakeVelmora();
  shell
    .reply('list_projects', [])
    .reply('list_sessions', [])
    .reply('get_active_session', null)
    .reply('list_hooks', [])
    .reply('get_hook_executions', [])
    .reply('get_permissions', [])
    .reply('get_blocked_patterns', [])
    .reply('save_message', null);
  resetWriter(true);
  resetTurnState();
  resetSidebarState();
  currentSessionId.set('s1');
  chatDetached.set(false);
  updateDialogOpen.set(false);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__VELMORA__;
});

describe.each(VIEWS)('$view', ({ component, props, events, event: [name, payload], effects, loaded = () => true }) => {
  it('leaves no listener when it goes before its registrations are answered, and answers once when mounted again', async () => {
    const release = shell.holdRegistrations();
    const first = render(component, props);
    // A view may load before it listens: it goes once it has asked for a listener.
    await vi.waitFor(() => expect(shell.registrations.length).toBeGreaterThan(0));
    first.unmount();
    release();
    await vi.waitFor(() => {
      expect([...new Set(shell.registrations)].sort()).toEqual([...events].sort());
      expect(shell.pendingRegistrations).toBe(0);
      expect(shell.liveListeners()).toEqual({});
    });

    shell.calls.length = 0;
    render(component, props);
    await vi.waitFor(() => {
      expect(shell.liveListeners()).toEqual(Object.fromEntries(events.map((e) => [e, 1])));
      expect(loaded()).toBe(true);
    });
    const before = effects();
    shell.fire(name, payload);
    await vi.waitFor(() => expect(effects()).toBeGreaterThan(before));
    expect(effects()).toBe(before + 1);
  });
});
