#pragma once

// Bodies of the density estimator; included by Include/TreeEstimator.cpp, which instantiates them.

#include "Include/TreeEstimator.h"
#include "Include/TreeSplatter.inl"
#include "Tamber/Message.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cmath>
#include <string>

namespace Orvel::GridSamples {

template <unsigned int D, unsigned int MomentOrder>
std::string TreeEstimator<D, MomentOrder>::_functionName(const char* name) {
  return "Orvel::GridSamples::TreeEstimator<" + std::to_string(D) + "," + std::to_string(MomentOrder) +
         ">::" + name;
}

template <unsigned int D, unsigned int MomentOrder>
TreeEstimator<D, MomentOrder>::TreeEstimator(unsigned int radius, unsigned int depth,
                                             const SampleFunctor<D>& samples,
                                             const OrderedSampler<D>& sampler, double target_)
    : Splatter(int(std::min<unsigned int>(depth, unsigned(INT_MAX)))), target(target_) {
  // The radius indexes the B-spline table below: it is refused before anything is computed from it.
  if (radius > MaxRadius)
    ExitWithError(kGridSamplesFile, 769, _functionName("TreeEstimator").c_str(), "Only radii [0,", MaxRadius,
                  "] supported: ", radius);

  // c makes the kernel's centre weight count as one sample squared; depth d >= 0 (tree depth d + 1) then
  // scales by 2^(d (D - 2)), so that the normalised counts of all depths compare with one target.
  double b[2 * MaxRadius + 2];
  BSplineValues(2 * radius + 1, 0.5, b);
  const double inverseCenter = 1 / b[radius + 1];
  const double c = inverseCenter * inverseCenter;
  std::array<double, Node::MaxDepth> s{};
  for (int d = 0; d <= this->maxDepth; d++) s[d] = c * std::ldexp(1.0, d * (int(D) - 2));

  WithRadius<MaxRadius>(radius, [&](auto r) { splatCells<decltype(r)::value>(samples, sampler, s.data()); });
}

template <unsigned int D, unsigned int MomentOrder>
TreeEstimator<D, MomentOrder>::~TreeEstimator() = default;

template <unsigned int D, unsigned int MomentOrder>
template <unsigned int Radius>
void TreeEstimator<D, MomentOrder>::splatCells(const SampleFunctor<D>& samples,
                                               const OrderedSampler<D>& sampler, const double* s) {
  typename Splatter::template SplattingKey<Radius> key(this->maxDepth);
  const double res = std::ldexp(1.0, this->maxDepth);
  for (const auto& entry : sampler) {
    this->_splatCell(key, entry.cell);
    Info info;
    for (size_t i : entry.sampleIndices) info += Info::OfSample(samples(i).first);
    Point<double, D> mean = info.positionSum * (1 / double(entry.sampleIndices.size()));
    // The mean can round out of the cell (49 samples at 0.5 average to 0.49999999999999994), and
    // samples clamped into a boundary cell average outside it; _splat needs a point of the cell.
    for (unsigned int k = 0; k < D; k++) {
      const double lower = entry.cell[k] / res;
      const double upper = std::nextafter((entry.cell[k] + 1) / res, 0.0);
      mean[k] = std::clamp(mean[k], lower, upper);
    }
    for (int j = 1; j <= this->maxDepth + 1; j++) this->_splat(key, unsigned(j), mean, info * s[j - 1]);
  }
}

template <unsigned int D, unsigned int MomentOrder>
auto TreeEstimator<D, MomentOrder>::_sample(const LookingKey& key, unsigned int e,
                                            const Point<double, D>& p) const -> Info {
  const auto& window = key.neighbors[e];
  double weights[Splatter::CornerCount];
  Splatter::_cornerWeights(window[0]->offset, e, p, weights);
  Info result;
  for (unsigned int j = 0; j < Splatter::CornerCount; j++)
    if (const Node* node = window[j]) result += node->nodeData * weights[j];
  return result;
}

template <unsigned int D, unsigned int MomentOrder>
double TreeEstimator<D, MomentOrder>::_sampleWeight(const LookingKey& key, unsigned int e,
                                                    const Point<double, D>& p) const {
  const auto& window = key.neighbors[e];
  double weights[Splatter::CornerCount];
  Splatter::_cornerWeights(window[0]->offset, e, p, weights);
  double result = 0;
  for (unsigned int j = 0; j < Splatter::CornerCount; j++)
    if (const Node* node = window[j]) result += node->nodeData.weight * weights[j];
  return result;
}

template <unsigned int D, unsigned int MomentOrder>
double TreeEstimator<D, MomentOrder>::fractionalDepth(const LookingKey& key, unsigned int K,
                                                      const Point<double, D>& p) const {
  // The normalised count: the weight divided by the growth 2^((D-2)(e-1)) of the per-depth weights.
  auto count = [&](unsigned int e) {
    return _sampleWeight(key, e, p) / std::ldexp(1.0, (int(D) - 2) * (int(e) - 1));
  };
  double above = 0; // c(e + 1) once e < K
  for (unsigned int e = K; e >= 1; e--) {
    const double c = count(e);
    if (!(c < target)) {
      if (e == K) return K + std::log(c / target) / std::log(2.0);
      if (above == 0) return e;
      return e + std::log(target / c) / std::log(above / c);
    }
    above = c;
  }
  // Below the target at every depth: above now holds c(1).
  return 1 + std::log(above / target) / std::log(2.0);
}

template <unsigned int D, unsigned int MomentOrder>
auto TreeEstimator<D, MomentOrder>::operator()(Point<double, D> p, unsigned int thread) const -> Info {
  assert(thread < this->threadKeys.size());
  const Node* leaf = this->_queryLeaf(p);
  const unsigned int K = unsigned(this->maxDepth) + 1;
  if (leaf->depth != K)
    ExitWithError(kGridSamplesFile, 824, _functionName("operator ()").c_str(), "Couldn't find node: ", p);
  LookingKey& key = this->threadKeys[thread];
  key.getNeighbors(leaf);
  const double x = fractionalDepth(key, K, p);
  if (x < 1) return _sample(key, 1, p);
  // From K on, and for a depth that is not a number, the finest moments.
  if (!(x < K)) return _sample(key, K, p);
  const unsigned int f = unsigned(std::floor(x));
  const double t = x - f;
  return _sample(key, f, p) * (1 - t) + _sample(key, f + 1, p) * t;
}

template <unsigned int D, unsigned int MomentOrder>
double TreeEstimator<D, MomentOrder>::inverseDensity(Point<double, D> p, unsigned int thread) const {
  return 1 / (*this)(p, thread).weight;
}

template <unsigned int D, unsigned int MomentOrder>
double TreeEstimator<D, MomentOrder>::noise(Point<double, D> p, unsigned int thread) const {
  const Info info = (*this)(p, thread);
  const double w = info.weight;
  Eigen::Matrix<double, int(D), int(D)> covariance;
  double trace = 0;
  for (unsigned int a = 0; a < D; a++) {
    for (unsigned int b = 0; b < D; b++)
      covariance(a, b) = info.momentSum(a, b) / w - (info.positionSum[a] / w) * info.positionSum[b] / w;
    trace += covariance(a, a);
  }
  // Samples all at one point leave a zero covariance (0/0 below), and a zero weight a not-a-number one.
  if (!(trace > 0)) return 0;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, int(D), int(D)>> solver(covariance,
                                                                                    Eigen::EigenvaluesOnly);
  const auto& lambda = solver.eigenvalues(); // ascending
  double sum = 0;
  for (unsigned int k = 0; k < D; k++) sum += lambda[k];
  if (!(sum > 0)) return 0;
  return double(D) * (lambda[0] + lambda[1]) / (2 * sum);
}

template <unsigned int D, unsigned int MomentOrder>
double TreeEstimator<D, MomentOrder>::depth(Point<double, D> p, unsigned int thread) const {
  assert(thread < this->threadKeys.size());
  const Node* leaf = this->_queryLeaf(p);
  LookingKey& key = this->threadKeys[thread];
  key.getNeighbors(leaf);
  return fractionalDepth(key, leaf->depth, p) - 1;
}

template <unsigned int D, unsigned int MomentOrder>
void TreeEstimator<D, MomentOrder>::write(BinaryStream& stream) const {
  this->root.write(stream, false);
  stream.write(target);
}

} // namespace Orvel::GridSamples
