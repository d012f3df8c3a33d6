// Vite's dev server has no native shell: a FakeVelmora with a few canned replies stands in, so
// pages render in a normal browser. Never part of a production build (loaded only in dev mode).

import { installFakeVelmora } from './fake';

export function installDevBridge(): void {
  installFakeVelmora().reply('get_current_version', 'dev');
  console.info('🧪 Test-Bridge aktiv (Vite-Dev-Server): Befehle ohne hinterlegte Antwort schlagen fehl');
}
