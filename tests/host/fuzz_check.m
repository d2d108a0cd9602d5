function reason = fuzz_check(s, args)
  % Why the result s of a plug-in call with inputs args is wrong, or '' when it is not:
  % a result with status 0 must hold finite states, observables, their sensitivities and
  % initial states, and, with data, a finite likelihood and finite derivatives of it.
  reason = '';
  if ~isstruct(s) || ~isfield(s, 'status')
    reason = 'no result structure';
    return;
  end
  if s.status ~= 0
    return;
  end
  fields = {'x', 'y', 'sx', 'sy', 'x0'};
  if numel(args) >= 8 && isobject(args{8})
    fields = [fields, {'llh', 'chi2', 'sllh', 's2llh'}];
  end
  for f = fields
    v = s.(f{1});
    if any(~isfinite(v(:)))
      reason = sprintf('status 0 with %s not finite', f{1});
      return;
    end
  end
end
