// The garbage lists: removed surfaces, images and render objects wait here until the GL
// thread frees them before its next frame.
#include "ui/MainWnd.h"

#include "foundation/Debug.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/RenderObject.h"
#include "ui/TextEntrySession.h"

#include <vector>

void CMainWnd::EmptyGarbage()
{
    CScopedLock lock(m_drawLock);
    // Take the lists out under the queue lock (other threads add under it), free them outside
    // it: a surf's destructor takes the tree lock, which comes before the queue lock.
    std::vector<CSurf*> surfs;
    std::vector<CDIBDC32*> dibs;
    std::vector<CRenderObject*> objects;
    {
        CScopedLock q(m_queueLock);
        surfs.assign(m_surfGarbage, m_surfGarbage + m_surfGarbageCount);
        surfs.insert(surfs.end(), m_surfOverflow.begin(), m_surfOverflow.end());
        dibs.assign(m_dibGarbage, m_dibGarbage + m_dibGarbageCount);
        dibs.insert(dibs.end(), m_dibOverflow.begin(), m_dibOverflow.end());
        objects.assign(m_roGarbage, m_roGarbage + m_roGarbageCount);
        objects.insert(objects.end(), m_roOverflow.begin(), m_roOverflow.end());
        m_surfGarbageCount = m_dibGarbageCount = m_roGarbageCount = 0;
        m_surfOverflow.clear();
        m_dibOverflow.clear();
        m_roOverflow.clear();
    }
    for (CSurf* s : surfs)
        delete s;
    // Only the surfaces that show a released image fetch it again; other textures stay.
    std::vector<int> ids;
    for (CDIBDC32* d : dibs) {
        ids.push_back(d->m_id);
        d->Release();
    }
    if (!ids.empty())
        ReleaseImages(ids);
    for (CRenderObject* r : objects)
        r->Release();
}

void CMainWnd::AddSurfToGarbage(CSurf* s)
{
    if (!s) {
        LogMessage("ERROR: NULL SURF IN ADDTOGARBAGE\n");
        return;
    }
    // A removed text entry is forgotten before anything can reach it again.
    if (m_textEntry)
        m_textEntry->OnSurfRemoved(s);
    {
        CScopedLock tree(m_treeLock);
        CScopedLock timers(m_timerLock);
        s->DetachFromWindow();
    }
    CScopedLock lock(m_queueLock);
    if (m_surfGarbageCount >= kGarbageMax) {
        // Deleting here could make GL calls off the render thread: it waits for the frame.
        KT_ASSERT_FAILED();
        m_surfOverflow.push_back(s);
        return;
    }
    m_surfGarbage[m_surfGarbageCount++] = s;
}

bool CMainWnd::HasGarbage()
{
    CScopedLock lock(m_queueLock);
    return m_surfGarbageCount || m_dibGarbageCount || m_roGarbageCount || !m_surfOverflow.empty() ||
           !m_dibOverflow.empty() || !m_roOverflow.empty();
}

int CMainWnd::GetGarbageCount()
{
    CScopedLock lock(m_queueLock);
    return m_surfGarbageCount;
}

void CMainWnd::AddDIBToGarbage(CDIBDC32* d)
{
    if (!d) {
        LogMessage("ERROR: NULL DIB IN ADDTOGARBAGE\n");
        return;
    }
    CScopedLock lock(m_queueLock);
    if (m_dibGarbageCount >= kGarbageMax) {
        KT_ASSERT_FAILED();
        m_dibOverflow.push_back(d);
        return;
    }
    m_dibGarbage[m_dibGarbageCount++] = d;
}

int64_t CMainWnd::PendingImageBytes()
{
    CScopedLock lock(m_queueLock);
    int64_t n = 0;
    for (int i = 0; i < m_dibGarbageCount; ++i)
        n += ImageBytes(m_dibGarbage[i]);
    for (CDIBDC32* d : m_dibOverflow)
        n += ImageBytes(d);
    return n;
}

void CMainWnd::AddRenderObjectToGarbage(CRenderObject* r)
{
    if (!r)
        return;
    CScopedLock lock(m_queueLock);
    if (m_roGarbageCount >= kGarbageMax) {
        KT_ASSERT_FAILED();
        m_roOverflow.push_back(r);
        return;
    }
    m_roGarbage[m_roGarbageCount++] = r;
}
