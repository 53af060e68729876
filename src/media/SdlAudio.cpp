#include "media/SdlAudio.h"

#include <SDL.h>

#include <mutex>

namespace {
std::mutex g_sdlLock;
}  // namespace

bool InitSdlAudio()
{
    std::lock_guard<std::mutex> lock(g_sdlLock);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void ReleaseSdlThreadState() { SDL_TLSCleanup(); }

void QuitSdlAudio()
{
    std::lock_guard<std::mutex> lock(g_sdlLock);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(0) == 0)
        SDL_Quit();
}
