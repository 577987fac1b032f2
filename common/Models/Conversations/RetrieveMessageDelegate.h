#pragma once

// Hears that a page of a conversation's messages could not be loaded.

namespace kivo {

class RetrieveMessageDelegate {
public:
    // Which page failed.
    enum : int {
        FirstPage = 0,
        NextPage = 1,     // older messages
        PreviousPage = 2, // newer messages
    };

    virtual ~RetrieveMessageDelegate() = default;
    virtual void retrieveMessageDidFailedWithType(int type) { (void)type; }
};

} // namespace kivo
