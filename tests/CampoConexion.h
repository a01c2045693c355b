/*
 * Collects a constant pointer to each of fourteen TClientConnection fields, so a test reads or
 * stages one with `->*` on a connection it holds. The struct has no state of its own and is never
 * instantiated: every member is a compile-time constant.
 */
#pragma once
#include "server/TClientConnection.h"

// A connection's private fields, for tests that inspect or stage them: `t->*CampoConexion::Serie`.
struct CampoConexion {
    // Each constant's type is deduced from its field, so an expression through it has that field's
    // own type and can be assigned to.
    static constexpr auto RxBuffer = &TClientConnection::RxBuffer;
    static constexpr auto UltimaActividad = &TClientConnection::UltimaActividad;
    static constexpr auto MomentoCierre = &TClientConnection::MomentoCierre;
    static constexpr auto CierreSolicitado = &TClientConnection::CierreSolicitado;
    static constexpr auto AbortHecho = &TClientConnection::AbortHecho;
    static constexpr auto ProtocoloValidado = &TClientConnection::ProtocoloValidado;
    static constexpr auto Cerrando = &TClientConnection::Cerrando;
    static constexpr auto Protocolo = &TClientConnection::Protocolo;
    static constexpr auto Cuenta = &TClientConnection::Cuenta;
    static constexpr auto MacAddress = &TClientConnection::MacAddress;
    static constexpr auto Serie = &TClientConnection::Serie;
    static constexpr auto IdSocket = &TClientConnection::IdSocket;
    static constexpr auto IdentidadRevisada = &TClientConnection::IdentidadRevisada;
    static constexpr auto FueraOcultas = &TClientConnection::FueraOcultas;
};
