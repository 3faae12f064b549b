// The blueprint "paie" (prefix /societes/<int:societe_id>/paie): employees, payroll settings,
// payslips with their JSON editing interface and their validation into journal PAI, behind the
// per-user module guard (paie.salaries, paie.bulletins, paie.etats, edition.edi_cnss).
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_paie(SorvaneApp& app);

}  // namespace sorvane::routes
