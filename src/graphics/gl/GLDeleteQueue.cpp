/*
 * Collects GL names from any thread and deletes them where the context is current. Buffers and
 * textures share one batching path, while programs are deleted directly or kept in a list. One
 * mutex guards all the waiting names, and it stays held during the GL calls of a flush.
 */
#include "graphics/gl/GLDeleteQueue.h"

#include "foundation/Debug.h"
#include "graphics/gl/GLThread.h"

namespace {
void DeleteBuffers(GLsizei n, const GLuint* names) { glDeleteBuffers(n, names); }
void DeleteTextures(GLsizei n, const GLuint* names) { glDeleteTextures(n, names); }
}  // namespace

CGLDeleteQueue* CGLDeleteQueue::Instance() {
    // Never destroyed: buffer objects of static lifetime may still queue names at exit.
    static CGLDeleteQueue* queue = new CGLDeleteQueue;
    return queue;
}

void CGLDeleteQueue::Queue(Batch& batch, int name, void (*del)(GLsizei, const GLuint*)) {
    // Returns before the lock is taken. A 0 passes through, which is harmless because GL ignores 0
    // when deleting buffers and textures.
    if (name == -1) return;
    std::lock_guard<std::mutex> hold(m_lock);
    const bool onGL = OnGLThread();
    // The 65th name finds the batch full. On the render thread the 64 older names are deleted and
    // it becomes the first of a new batch; elsewhere it goes to the overflow and the count stays
    // 64.
    if (batch.count == kBatch) {
        if (!onGL) {  // no context here to delete with: the flush deletes it
            batch.overflow.push_back(GLuint(name));
            return;
        }
        del(batch.count, batch.names);
        batch.count = 0;
    }
    batch.names[batch.count++] = GLuint(name);
}

void CGLDeleteQueue::QueueDeleteBuffer(int name) { Queue(m_buffers, name, DeleteBuffers); }

void CGLDeleteQueue::QueueDeleteTexture(int name) { Queue(m_textures, name, DeleteTextures); }

namespace {
// A program still in use would only be flagged and live on with the context: it is put out of
// use first, so that it goes at once.
void DeleteProgram(GLuint name) {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (GLuint(current) == name) glUseProgram(0);
    glDeleteProgram(name);
}
}  // namespace

void CGLDeleteQueue::QueueDeleteProgram(GLuint name) {
    if (name == 0) return;
    // This path touches no shared state, so it needs no lock.
    if (OnGLThread()) {
        DeleteProgram(name);
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_programs.push_back(name);
}

void CGLDeleteQueue::FlushDeletes() {
    std::lock_guard<std::mutex> hold(m_lock);
    // On the wrong thread the names are kept, so a later flush on the render thread still deletes
    // them.
    if (!OnGLThread()) {
        KT_ASSERT_FAILED();
        return;
    }
    if (m_textures.count) glDeleteTextures(m_textures.count, m_textures.names);
    if (m_buffers.count) glDeleteBuffers(m_buffers.count, m_buffers.names);
    // The counts must go back to 0 with the deletion: GL may hand the same names out again, and a
    // second delete would destroy the new objects.
    m_textures.count = 0;
    m_buffers.count = 0;
    if (!m_textures.overflow.empty())
        glDeleteTextures(GLsizei(m_textures.overflow.size()), m_textures.overflow.data());
    if (!m_buffers.overflow.empty())
        glDeleteBuffers(GLsizei(m_buffers.overflow.size()), m_buffers.overflow.data());
    m_textures.overflow.clear();
    m_buffers.overflow.clear();
    for (GLuint p : m_programs) DeleteProgram(p);
    m_programs.clear();
}

void CGLDeleteQueue::DiscardAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Resetting the count is enough, since entries of names past it are not read.
    for (Batch* b : {&m_buffers, &m_textures}) {
        b->count = 0;
        b->overflow.clear();
    }
    m_programs.clear();
}

int CGLDeleteQueue::PendingBuffers() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // Counts both places where a name can wait: 64 in the batch and 2 in the overflow give 66.
    return m_buffers.count + int(m_buffers.overflow.size());
}

int CGLDeleteQueue::PendingPrograms() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return int(m_programs.size());
}

int CGLDeleteQueue::PendingTextures() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_textures.count + int(m_textures.overflow.size());
}

void DeleteTextureNow(GLuint name) {
    // -1 is how CGLDIB marks an object without a texture.
    if (name == GLuint(-1) || name == 0) return;
    if (!OnGLThread()) {
        CGLDeleteQueue::Instance()->QueueDeleteTexture(int(name));
        return;
    }
    glDeleteTextures(1, &name);
}
