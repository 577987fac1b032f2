#pragma once

// An XCB reply (or any block from malloc) freed when it goes out of scope. Not copyable.

#include <cstdlib>

template <typename T>
struct XcbReply {
    T* p = nullptr;
    XcbReply() = default;
    explicit XcbReply(T* reply) : p(reply) { }
    ~XcbReply() { free(p); }
    XcbReply(const XcbReply&) = delete;
    XcbReply& operator=(const XcbReply&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};
