// The failures of an e-MECeF normalisation, each with a French message ready for the user.
// The sale engine turns every one of them into EmissionFactureError.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace sorvane::facturation {

// The service refused a request; `desc` is its own description of the refusal.
class EMCeFError : public std::runtime_error {
 public:
  EMCeFError(std::string desc, std::optional<int> code = std::nullopt)
      : std::runtime_error(desc), desc(std::move(desc)), code(code) {}
  std::string desc;
  std::optional<int> code;  // the service's errorCode or the HTTP status
};

// The service did not answer usably: unset address, time-out, dropped connection, 5xx,
// an answer that is not JSON, a creation answer without a usable uid.
class EMCeFNetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The document lacks what the service needs (checked before anything is sent).
class EmcefValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service's control total differs from the local one; the creation was cancelled.
class EmcefTotalMismatchError : public std::runtime_error {
 public:
  EmcefTotalMismatchError(std::string total_local, std::optional<std::string> total_dgi)
      : std::runtime_error("total local " + total_local + ", total DGI " + total_dgi.value_or("None")),
        total_local(std::move(total_local)),
        total_dgi(std::move(total_dgi)) {}
  std::string total_local;
  std::optional<std::string> total_dgi;  // as the service sent it; absent when it sent none
};

}  // namespace sorvane::facturation
