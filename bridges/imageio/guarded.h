// The image library calls the reader and the writer from its own code, which expects failures as
// a false return with a message, never as an exception (the host could not allocate an image's
// planes). Each entry point runs its step through Guarded.
#ifndef QLX_BRIDGES_IMAGEIO_GUARDED_H
#define QLX_BRIDGES_IMAGEIO_GUARDED_H

#include <exception>
#include <new>

namespace qlximageio {

// `step()`, or false with an exception's cause as `owner`'s error.
template <class Owner, class Step>
bool Guarded(const Owner& owner, const Step& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        owner.errorfmt("the host could not allocate the memory this image needs");
    } catch (const std::exception& e) {
        owner.errorfmt("{}", e.what());
    }
    return false;
}

}  // namespace qlximageio

#endif  // QLX_BRIDGES_IMAGEIO_GUARDED_H
