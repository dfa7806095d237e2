#pragma once

namespace vantrel::core::pipeline_log {

// Every pipeline message, from the calling thread or a pool thread, goes out under
// this one target so a sink can select the extraction's progress as a whole.
inline constexpr const char* kTarget = "vantrel_core::pipeline::executor";

}  // namespace vantrel::core::pipeline_log
