import { mount } from 'svelte';
import App from './App.svelte';

document.title = 'Vorlan Terminal';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app element');

export default mount(App, { target });
