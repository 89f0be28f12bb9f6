// Every memory budget of the Markov model, each with the reason for its size. The bound
// they share is the 32-bit add-in: the spreadsheet, its workbooks and every call live in one
// 32-bit address space, so one worksheet call keeps to about half a gigabyte and refuses,
// with a message, what would need more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace calyndra::csm {

// Largest parameter vector accepted, P = K^(m+1) * (K+1). The analytic bounds hold the
// P x P Hessian, its pseudo-inverse and the SVD's U and V at once, and forward-mode
// gradients carry P derivatives on each of P parameters: at 4096 one P x P matrix is
// 128 MiB, so the whole stays near half a gigabyte, which even the 32-bit add-in's address
// space can spare. The D x D matrices are smaller still (D <= P / 3 for K >= 2).
inline constexpr std::uint32_t kMaxParameterCount = 4096;

// Working memory one worksheet call may use for its fits, as fitMemory counts it
// (fit_memory.hpp). Half a gigabyte stays within what a 32-bit spreadsheet process can give.
inline constexpr std::size_t kWorkspaceBudgetBytes = std::size_t{512} << 20;

// Memory for the bootstrap's replicate extrapolations, which are all kept until the
// bounds are formed: half a gigabyte, the share of a 32-bit spreadsheet process that the
// Markov model's other working memory is also held to.
inline constexpr std::uint64_t kReplicateBudgetBytes = std::uint64_t{512} << 20;

// Scratch allowed for one objective's first-order workspace on the Reference kernel (its
// derivative arrays, about (P + K*D + N*(D + K)) * P doubles); the nested reference Hessian
// allows twice as much and works through its rows in blocks to stay within it. The Fast
// kernel, which the worksheet runs, is held to kWorkspaceBudgetBytes.
inline constexpr std::size_t kReferenceWorkspaceBytes = std::size_t{256} << 20;

// Derivatives carried by one window of the analytic bounds' propagation, in doubles (32 MiB
// of them): a period holds D + K first-order numbers of P derivatives, and K columns of the
// logit gradients G and of Sigma G. Bounds over many periods are formed window by window,
// so their memory does not grow with the periods.
inline constexpr std::size_t kBoundsWindowDoubles = std::size_t{1} << 22;

// Scratch distributions that one pass of the propagation kernel holds, in doubles: the
// extrapolation runs the kernel over windows of periods so that its memory does not grow
// with J (a user may ask for a million periods).
inline constexpr std::size_t kExtrapolationWindowDoubles = std::size_t{1} << 16;

}  // namespace calyndra::csm
