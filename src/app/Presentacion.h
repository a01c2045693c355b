#pragma once
#include <QString>

#include "base/Lampara.h"
#include "server/ManejoNTCOM.h"
#include "server/ServidorComunicadores.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"

// How the receiver's states are shown to the operator: the lamps and texts of its windows.

// The server and database lamps: green when up, red otherwise.
Lampara LamparaEstado(bool activo);

// "Client Connected : 3   (SIA: 2  NTCOM: 1)", or the total alone.
QString TextoConexiones(const ConteoConexiones& c);

// "Eventos por enviar: 2 / 10000", and the lamp: red without database or when full, green when
// empty, yellow otherwise.
QString TextoCola(const EstadoCola& e);
Lampara LamparaCola(const EstadoCola& e);

// The Sur-Gard link: the lamp, the state line and the line with receiver, line and last heartbeat.
Lampara LamparaSurgard(const EstadoSurgard& e);
QString TextoEstadoSurgard(const EstadoSurgard& e);
QString TextoDetalleSurgard(const EstadoSurgard& e);

// An NTCOM input's text, an input's and an output's lamp, for a known state (0 or 1).
QString TextoEntradaNTCOM(int estado);
Lampara LamparaEntradaNTCOM(int estado);
Lampara LamparaSalidaNTCOM(int estado);
