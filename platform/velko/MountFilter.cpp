/*
 * Creates empty mount filters through a friend factory, since the constructor is protected.
 */
#include "velko/MountFilter.h"

namespace Kiv {

MountFilter::~MountFilter() = default;

Ptr<MountFilter> mountFilterFactory() { return {new MountFilter()}; }

}  // namespace Kiv
