// Batched deletion of GL buffer, texture and program names. Any thread may queue a name; names
// are deleted on the render thread, 64 at a time when a batch fills there and all at once after
// every frame (FlushDeletes). The one process-wide queue is reached through Instance(); the
// graphic store hands its names here.
#pragma once

#include <epoxy/gl.h>

#include <mutex>
#include <vector>

class CGLDeleteQueue {
public:
    enum { kBatch = 64 };

    static CGLDeleteQueue* Instance();

    // Ignores -1. On the render thread a full batch is deleted first; on any other thread,
    // which has no context to delete with, the name waits for the next flush (in an overflow
    // list when the batch is full).
    void QueueDeleteBuffer(int name);
    void QueueDeleteTexture(int name);
    // A program (0 is ignored): deleted at once on the render thread, else at the next flush.
    void QueueDeleteProgram(GLuint name);
    // Deletes every waiting name (render thread only).
    void FlushDeletes();
    // The context is gone and every name in it: forget what waits, so that no later flush
    // deletes a name of the next context.
    void DiscardAll();

    int PendingBuffers() const;
    int PendingTextures() const;
    int PendingPrograms() const;

private:
    struct Batch {
        GLuint names[kBatch];
        int count = 0;
        // Names queued off the render thread while the batch was full: they wait for the flush.
        std::vector<GLuint> overflow;
    };
    void Queue(Batch& batch, int name, void (*del)(GLsizei, const GLuint*));

    mutable std::mutex m_lock;
    Batch m_buffers, m_textures;
    std::vector<GLuint> m_programs;
};

// Deletes one texture name (-1 and 0 are ignored): at once on the render thread; from any other
// thread the name is queued for the render thread's next flush.
void DeleteTextureNow(GLuint name);
