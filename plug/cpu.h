// What the processor offers beyond the build's baseline, asked once. Row kernels pick a vector
// path by it and keep a portable one for every other processor and compiler.
#ifndef QLX_PLUG_CPU_H
#define QLX_PLUG_CPU_H

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define QLX_X86_VECTORS 1
#define QLX_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define QLX_X86_VECTORS 0
#endif

namespace qlx {

#if QLX_X86_VECTORS
inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace qlx

#endif  // QLX_PLUG_CPU_H
