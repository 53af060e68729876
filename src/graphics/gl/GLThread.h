// The render thread: the one thread that has the GL context current. Every GL name is
// created and deleted there; a name released on any other thread waits in the deletion queue.
#pragma once

// Marks the calling thread as the render thread (the context was just made current on it).
void SetGLThread();
// No thread holds the context any more.
void ClearGLThread();
// True on the render thread.
bool OnGLThread();
