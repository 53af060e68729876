// SDL's audio subsystem as the viewer uses it.
#pragma once

// Initialises it (reference-counted), leaving SIGINT and SIGTERM to the application: SDL
// would otherwise turn them into events nobody reads. True on success.
bool InitSdlAudio();
// SDL keeps per-thread state (its error text) that a thread it did not create must release;
// callers on their own threads call this after their SDL calls.
void ReleaseSdlThreadState();
// Releases one initialisation; the last one shuts SDL down entirely (its hints included).
void QuitSdlAudio();
