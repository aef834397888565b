// STUB: replaced by the processor queries.
