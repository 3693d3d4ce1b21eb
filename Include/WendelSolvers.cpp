#include "Include/WendelSolvers.inl"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>

namespace Orvel::WendelSolvers {

namespace {
/// A diagonal entry or determinant must exceed this to be divided by; the strict comparison also
/// refuses zero, negative and NaN values.
constexpr double PivotThreshold = 1e-20;
} // namespace

std::pair<double, double> SeparateStep(const BivariatePolynomial<2>& P) {
  const Matrix<double, 2, 2> H = P.hessian(0, 0);
  const Point<double, 2> g = P.gradient(0, 0);
  // The divisors are 2 H, not H: the step minimises g.v + v^T H v, half the Newton step of P.
  double dx = 0, dy = 0;
  if (H(0, 0) > PivotThreshold) dx = -g[0] / (2 * H(0, 0));
  if (H(1, 1) > PivotThreshold) dy = -((H(1, 0) + H(0, 1)) * dx + g[1]) / (2 * H(1, 1));
  return {dx, dy};
}

std::pair<double, double> PairedStep(const BivariatePolynomial<2>& P) {
  const Matrix<double, 2, 2> H = P.hessian(0, 0);
  const Point<double, 2> g = P.gradient(0, 0);
  const double det = H(0, 0) * H(1, 1) - H(0, 1) * H(1, 0);
  if (!(std::fabs(det) > PivotThreshold)) return {0.0, 0.0};
  // -0.5 H^-1 g with the adjugate formula of the inverse.
  const double i00 = H(1, 1) / det, i01 = -H(0, 1) / det, i10 = -H(1, 0) / det, i11 = H(0, 0) / det;
  return {-0.5 * (i00 * g[0] + i01 * g[1]), -0.5 * (i10 * g[0] + i11 * g[1])};
}

std::string ErrorLabel(unsigned int level) {
  std::ostringstream label;
  label << "Error[" << std::setw(2);
  // Levels stop far below 64 (the trees' offsets are 16-bit); the guard keeps the shift defined.
  if (level < 64)
    label << (uint64_t(1) << level);
  else
    label << std::ldexp(1.0, int(level));
  label << "]";
  return label.str();
}

std::string ErrorSublabel(double before, double a, double b) {
  std::ostringstream sublabel;
  sublabel << std::fixed << std::setprecision(5) << std::setw(9) << before << " -> " << a + b << " = " << a
           << " + " << b;
  return sublabel.str();
}

} // namespace Orvel::WendelSolvers

WENDELGRID_FOR_EACH_SYSTEM(WENDELGRID_SOLVERS_FOR, )
