#pragma once

// The service's request, pushed on the device's channel, for this client's recent log files. It
// carries nothing the client reads; the answer is a silent feedback upload with the logs.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class ClientLogRequest : public DravoModel {
    KIVO_MODEL(ClientLogRequest, DravoModel)
};

} // namespace kivo
