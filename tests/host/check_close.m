function check_close(actual, expected, tol, varargin)
  % Records a failure unless actual and expected have the same size and agree within the
  % relative-or-absolute tolerance tol everywhere (NaN must meet NaN).
  global KIRVO_FAILURES;
  what = sprintf(varargin{:});
  if ~isequal(size(actual), size(expected))
    KIRVO_FAILURES{end+1} = sprintf('%s: size %s, expected %s', what, ...
                                    mat2str(size(actual)), mat2str(size(expected)));
    return;
  end
  a = double(actual(:)); e = double(expected(:));
  bothnan = isnan(a) & isnan(e);
  bad = ~bothnan & ~(abs(a - e) <= tol * max(1, abs(e)));
  if any(bad)
    k = find(bad, 1);
    KIRVO_FAILURES{end+1} = sprintf('%s: element %d is %.17g, expected %.17g', what, k, a(k), e(k));
  end
end
