/*
 * Values join at the back and leave from the front, so order is first in, first out; reading an
 * empty queue gives nullopt.
 */
#pragma once
// Queue helpers on a double-ended sequence: head, dequeue (= pop), enqueue.
#include <deque>
#include <optional>

template <class T>
std::optional<T> vlm_queueHead(const std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  return queue.front();
}

template <class T>
std::optional<T> vlm_dequeue(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  // Moved out first, because pop_front destroys the element.
  T head = std::move(queue.front());
  queue.pop_front();
  return head;
}

template <class T>
std::optional<T> vlm_pop(std::deque<T>& queue) {
  return vlm_dequeue(queue);
}

template <class T>
void vlm_enqueue(std::deque<T>& queue, T value) {
  queue.push_back(std::move(value));
}
