// SDL's audio subsystem as the viewer uses it.
#pragma once

// Initialises it (reference-counted; SDL_QuitSubSystem(SDL_INIT_AUDIO) releases it), leaving
// SIGINT and SIGTERM to the application: SDL would otherwise turn them into events nobody
// reads. True on success.
bool InitSdlAudio();
