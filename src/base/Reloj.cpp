/*
 * Supplies the real clock behind Reloj and converts local date-times to and from day numbers
 * counted from 1899-12-30. The system clock takes wall time from Qt and takes intervals from the
 * steady clock, which a changed wall clock does not move. It keeps the UTC offset of the current
 * second between calls.
 */
#include "base/Reloj.h"

#include <chrono>
#include <cmath>

namespace {
class RelojSistema : public Reloj {
public:
    // Local time costs a look at the zone file on every call; the offset is taken once a second.
    QDateTime ahora() const override {
        const qint64 ms = QDateTime::currentMSecsSinceEpoch();
        // The offset is read again only when the whole second changes. A change of daylight saving
        // therefore shows up within one second.
        if (ms / 1000 != segundo) {
            segundo = ms / 1000;
            desfase = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        }
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, desfase);
    }
    quint64 tickMs() const override {
        using namespace std::chrono;
        return quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    qint64 contadorNs() const override {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }

private:
    // Mutable because ahora is const. Caching the second and offset does not change what the clock
    // reports.
    mutable qint64 segundo = -1;
    mutable int desfase = 0;
};

// The Julian day of 1899-12-30, which serves as day 0.
const qint64 kDia1899 = QDate(1899, 12, 30).toJulianDay();
}

Reloj& Reloj::sistema() {
    static RelojSistema r;
    return r;
}

double DiasDesde1899(const QDateTime& t) {
    // Whole days plus the fraction of the day. For example, 1899-12-31 12:00 gives 1 + 0.5 = 1.5.
    return double(t.date().toJulianDay() - kDia1899) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime FechaDeDias(double dias) {
    // floor, not truncation, keeps the fraction positive for dates before day 0. For example,
    // -0.25 gives day -1 plus 0.75, which is 1899-12-29 18:00.
    const double entero = std::floor(dias);
    // Rounding to whole milliseconds absorbs the error of the double. Without it, 12:00 could come
    // back as 11:59:59.999.
    const qint64 ms = qint64(std::llround((dias - entero) * 86400000.0));
    return QDateTime(QDate::fromJulianDay(kDia1899 + qint64(entero)), QTime(0, 0)).addMSecs(ms);
}
