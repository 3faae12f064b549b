// The failures of an e-MECeF normalisation, each with a French message ready for the user.
// The sale engine turns every one of them into EmissionFactureError.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace sorvane::facturation {

// The service refused a request: its `errorCode` (in plain text form) and `errorDesc` (absent
// when the answer had none). The message reads "[e-MCF #<code>] <desc>".
class EMCeFError : public std::runtime_error {
 public:
  EMCeFError(std::string code, std::optional<std::string> desc)
      : std::runtime_error("[e-MCF #" + code + "] " + desc.value_or("None")), code(std::move(code)), desc(std::move(desc)) {}
  std::string code;
  std::optional<std::string> desc;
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
