// One frame of the CG stream server.
#include "VCGServerFrame.h"

namespace BrantixCGStreamUtils
{

std::shared_ptr<VCGServerFrame> VCGServerFrame::Create()
{
    return std::make_shared<VCGServerFrame>();
}

VCGServerFrame::~VCGServerFrame() = default;

} // namespace BrantixCGStreamUtils
