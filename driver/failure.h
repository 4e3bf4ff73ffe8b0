// How a driver reports what went wrong: the place ("layer 2 \"Sun\", rows 16-31"), the cause in
// words, and the plug-in's code when a table operation failed.
#ifndef QLX_DRIVER_FAILURE_H
#define QLX_DRIVER_FAILURE_H

#include <cstdint>
#include <string>

namespace qlxdriver {

struct Fault {
    std::string place;
    std::string cause;
    int32_t code = 0;  // GetPlugError after the operation that failed; 0 when the host refused

    std::string Text() const { return place.empty() ? cause : place + ": " + cause; }
};

// A code of GetPlugError in words, with the code.
std::string PlugErrorText(int32_t code);

// What the stream itself saw, for the message of a failed operation: a host whose stream keeps a
// record of its faults gives it here. Before each operation the driver calls Forget, so that what
// Note says afterwards belongs to that operation.
class StreamWatch {
public:
    virtual ~StreamWatch() = default;
    virtual void Forget() {}
    // "" when the stream saw nothing worth saying; else a clause such as "the stream: ...".
    virtual std::string Note() const { return ""; }
};

}  // namespace qlxdriver

#endif  // QLX_DRIVER_FAILURE_H
