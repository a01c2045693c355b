/*
 * Keeps fingerprints in a hash for lookup and in a deque in arrival order, so the oldest leave
 * first when they pass the age or count limit. Noting a fingerprint again keeps its first moment.
 */
#include "server/TramasRecientes.h"

void TramasRecientes::Olvida(quint64 ahoraMs) {
    // Entries are in arrival order, so the loop stops at the first one that is still fresh and
    // within MAX_ENTRADAS.
    while (!orden.empty() && (ahoraMs - orden.front().second >= VIGENCIA_MS || orden.size() > MAX_ENTRADAS)) {
        momentos.remove(orden.front().first);
        orden.pop_front();
    }
}

bool TramasRecientes::Contiene(const QByteArray& huella, quint64 ahoraMs) {
    Olvida(ahoraMs);
    return momentos.contains(huella);
}

void TramasRecientes::Anota(const QByteArray& huella, quint64 ahoraMs) {
    if (Contiene(huella, ahoraMs))
        return;
    momentos.insert(huella, ahoraMs);
    orden.emplace_back(huella, ahoraMs);
    Olvida(ahoraMs);
}
