// Vite's dev server has no native shell: a FakeVelmora with a few canned replies stands in, so
// pages render in a normal browser. Never part of a production build (loaded only in dev mode).

import { installFakeVelmora } from './fake';

export function installDevBridge(): void {
  installFakeVelmora()
    .reply('get_current_version', 'dev')
    .reply('load_monitor_events', [])
    .reply('get_current_model', '')
    .reply('get_agent_mode', 'solo')
    .reply('init_sticky_context', { loaded: false, entries: 0, estimated_tokens: 0 })
    .reply('get_active_session', null);
  console.info('🧪 Test-Bridge aktiv (Vite-Dev-Server): Befehle ohne hinterlegte Antwort schlagen fehl');
}
