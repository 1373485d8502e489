#pragma once

namespace tw::core::json {

// How a record writes its dates. Stored values use reference seconds; the diagnostics report
// writes ISO 8601 text ("2026-12-16T04:22:00Z", whole seconds, UTC).
enum class DateStyle { referenceSeconds, iso8601 };

}  // namespace tw::core::json
