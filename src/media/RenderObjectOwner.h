// What a surface that shows decoded video offers its decoders: the render object frames go to.
#pragma once

class CRenderObject;

class CRenderObjectOwner {
public:
    virtual ~CRenderObjectOwner() = default;
    virtual CRenderObject* GetRenderObject() = 0;
    // Gives up the owner's reference; the object is released on the render thread.
    virtual void ReleaseRenderObject(CRenderObject* object) = 0;
    virtual void SetRenderObject(CRenderObject* object) = 0;
    // Releases the current object and makes a planar YUV one current.
    virtual CRenderObject* AllocRenderObjectYUV() = 0;
    // 2 for the camera surface, 1 for the image surface.
    virtual int GetKind() = 0;
};
