#pragma once
#include <QByteArray>
#include <QHash>
#include <deque>
#include <utility>

// Frames whose events were committed in the last minutes, by what makes a frame the same one
// (`Veredicto::huella`): a frame sent again after a lost answer, or replayed, is answered again
// without storing its events twice. Bounded in time on the monotonic clock and in entries, the
// oldest out first: only committed frames enter, so a peer grows it only by alarms it got stored.
class TramasRecientes {
public:
    // Longer than a panel keeps retrying one frame, and than the time stamp window of an
    // encrypted frame (60 s), past which a replay is answered NAK anyway.
    static constexpr quint64 VIGENCIA_MS = 5 * 60 * 1000;
    // About 4 MB at most; a station's whole fleet rarely commits this many frames in 5 minutes.
    static constexpr int MAX_ENTRADAS = 20000;

    bool Contiene(const QByteArray& huella, quint64 ahoraMs);
    void Anota(const QByteArray& huella, quint64 ahoraMs);
    int Cantidad() const { return int(orden.size()); }

private:
    void Olvida(quint64 ahoraMs);
    QHash<QByteArray, quint64> momentos;
    std::deque<std::pair<QByteArray, quint64>> orden; // as they entered; one entry per key
};
