#pragma once
#include <QString>
#include <map>
#include <string_view>
#include <utility>

// Frames since the start, by protocol and by how each ended: answered (by kind) or refused (by
// reason). Kinds and reasons are string literals; counting a frame is a lookup among a few entries.
class ContadoresTramas {
public:
    using Mapa = std::map<std::pair<QString, std::string_view>, quint64>;
    void Aceptada(const QString& protocolo, std::string_view tipo) { ++aceptadas[{protocolo, tipo}]; }
    void Rechazada(const QString& protocolo, std::string_view motivo) { ++rechazadas[{protocolo, motivo}]; }
    const Mapa& Aceptadas() const { return aceptadas; }
    const Mapa& Rechazadas() const { return rechazadas; }

private:
    Mapa aceptadas, rechazadas;
};
