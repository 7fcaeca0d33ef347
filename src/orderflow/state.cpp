/*
 * Builds the starting venue records by venue id, with names and flags from kVenues and kConnecting
 * as the error text.
 */
#include "orderflow/state.h"

namespace vorlan::orderflow {

std::array<OrderFlowVenue, kVenueCount> initial_venues() {
  std::array<OrderFlowVenue, kVenueCount> out;
  for (size_t i = 0; i < kVenueCount; ++i) {
    out[i].name = kVenues[i].name;
    out[i].perp = kVenues[i].perp;
    out[i].error = std::string(kConnecting);
  }
  return out;
}

}  // namespace vorlan::orderflow
