#pragma once

// An invitation the user sent; the list find of a new record lists them.

#include "common/Models/People/Invite.h"

namespace kivo {

class SentInvite : public Invite {
    KIVO_MODEL(SentInvite, Invite)

public:
    QString resourcePath() const override { return QStringLiteral("/sent_invites"); }
};

} // namespace kivo
