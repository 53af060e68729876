// SDL's audio subsystem as the viewer uses it.
#pragma once

// Initialises it (reference-counted), leaving SIGINT and SIGTERM to the application: SDL
// would otherwise turn them into events nobody reads. True on success.
bool InitSdlAudio();
// Releases one initialisation; the last one shuts SDL down entirely (its hints included).
void QuitSdlAudio();
