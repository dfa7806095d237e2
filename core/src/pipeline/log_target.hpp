#pragma once

#include "pipeline/extraction_control.hpp"

namespace vantrel::core::pipeline_log {

// Every pipeline message, from the calling thread or a pool thread, goes out under
// this one target so a sink can select the extraction's progress as a whole.
inline constexpr const char* kTarget = "vantrel_core::pipeline::executor";

}  // namespace vantrel::core::pipeline_log

// A record of one extraction, to the log its control names. The message expression is
// evaluated only when that log takes the level.
#define VANTREL_PIPELINE_LOG(control, level, message_expression)                                   \
    do {                                                                                           \
        const ::vantrel::log::Level vantrel_pipeline_level_ = (level);                             \
        if ((control).log_enabled(vantrel_pipeline_level_)) {                                      \
            (control).log(vantrel_pipeline_level_, ::vantrel::core::pipeline_log::kTarget,         \
                          (message_expression));                                                   \
        }                                                                                          \
    } while (false)
