#pragma once
#include "app/Receptor.h"

// The receiver with its pieces in reach, for tests that drive or inspect them; views only ever
// get the narrow interface of Receptor.
class ReceptorAbierto : public Receptor {
public:
    using Receptor::Receptor;

    using Receptor::bd;
    using Receptor::cfg;
    using Receptor::cola;
    using Receptor::cuentas;
    using Receptor::log;
    using Receptor::registro;
    using Receptor::saliendo;
    using Receptor::servidor;
    using Receptor::surgard;
    using Receptor::web;

    using Receptor::MantUltimo;
    using Receptor::TickInactividad;
    using Receptor::TimReabreBD;

    using Receptor::MantenimientoPorCarga;
    using Receptor::TimInactividadTimer;
    using Receptor::TimReabreBDTimer;
    using Receptor::TimSupervisionTimer;
};
