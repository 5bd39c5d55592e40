#include <array>

#include "payload.h"

namespace vh::installer {
namespace {

// builtPayloadInProgram and builtDataFiles, as vh-mkpayload wrote them for this build.
#include VH_PAYLOAD_LAYOUT

}  // namespace

PayloadLayout builtLayout() { return {builtPayloadInProgram, builtDataFiles}; }

}  // namespace vh::installer
