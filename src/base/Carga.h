#pragma once
#include <QObject>
#include <array>

class Reloj;

// The program's stress: the share of wall-clock time its one thread spends in measured handlers.
enum class CategoriaCarga { Con, Desc, Msg, Sg, Tim, Log, Crea, Lib };
inline constexpr int CG_CATEGORIAS = 8;

inline constexpr int ESTRES_AMARILLO = 51; // lowest percentage shown yellow
inline constexpr int ESTRES_ROJO = 91;     // lowest percentage shown red
// Colour level of a percentage already clamped to 0-100: 0 green, 1 yellow, 2 red.
int NivelEstres(int Porcentaje);

class MedidorCarga : public QObject {
    Q_OBJECT
public:
    explicit MedidorCarga(Reloj& reloj);
    static MedidorCarga& global();

    qint64 CgAhora() const;
    qint64 CgEntra(CategoriaCarga c);
    void CgSale(CategoriaCarga c, qint64 T0);
    // Closes the measuring window once it has lasted a second and reports its percentage.
    void CgRevisa();

    Reloj* reloj;

    quint64 CgIni = 0;
    int CgNivel = 0;
    int UltimoPorcentaje = 0; // of the last closed window, not clamped
    std::array<qint64, CG_CATEGORIAS> CgT{}; // counter nanoseconds
    std::array<int, CG_CATEGORIAS> CgN{};

signals:
    // The percentage of the window just closed (not clamped).
    void ActualizaEstres(int Porcentaje);
};

// One measured section: it leaves the meter whichever way the handler ends.
class CgSeccion {
public:
    explicit CgSeccion(CategoriaCarga c, MedidorCarga& m = MedidorCarga::global())
        : medidor(m), categoria(c), T0(m.CgEntra(c)) {}
    ~CgSeccion() { medidor.CgSale(categoria, T0); }
    CgSeccion(const CgSeccion&) = delete;
    CgSeccion& operator=(const CgSeccion&) = delete;

private:
    MedidorCarga& medidor;
    CategoriaCarga categoria;
    qint64 T0;
};
