// The render thread: the one thread that has the GL context current. Every GL name is
// created and deleted there; a name released on any other thread waits in the deletion queue.
#pragma once

// Marks the calling thread as the render thread (the context was just made current on it).
void SetGLThread();
// No thread holds the context any more.
void ClearGLThread();
// True on the render thread.
bool OnGLThread();

// The largest texture side the context takes (GL_MAX_TEXTURE_SIZE, read when a context is
// first made current), or the cap when one is set and smaller; 0 while no context was made
// current. Any thread: decoder threads scale pictures to it before they hand them over.
int GLMaxTextureSide();
// Holds GLMaxTextureSide at most at side (0: no cap), as a context with smaller textures would.
void SetGLTextureSideCap(int side);
