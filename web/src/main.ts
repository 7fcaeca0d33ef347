import { mount } from 'svelte';
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-500.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/space-grotesk/latin-500.css';
import '@fontsource/space-grotesk/latin-600.css';
import '@fontsource/space-grotesk/latin-700.css';
import '@fontsource/ibm-plex-mono/latin-400.css';
import '@fontsource/ibm-plex-mono/latin-500.css';
import '@fontsource/ibm-plex-mono/latin-600.css';
import './styles/global.css';
// Every global store exists (and has read its stored value) before the root mounts.
import './lib/stores/market';
import './lib/stores/theme';
import './lib/stores/strategy';
import './lib/stores/depth';
import AppRoot from './app/AppRoot.svelte';
import { releaseCancelledAnimations } from './lib/animationRelease';

document.title = 'Vorlan Terminal';
releaseCancelledAnimations();

const target = document.getElementById('app');
if (!target) throw new Error('missing #app element');

export default mount(AppRoot, { target });
